/*
 * Checks that environment_changer takes directories holding a registered library file out of PATH
 * and logs each removal. The fixture builds a small directory tree, and its clean method sets
 * PATH, registers one library, runs clean_path and returns what PATH has become. Tests compare
 * both that value and the logged texts. PATH belongs to the whole process, so the fixture restores
 * it at the end, and these tests must not run at the same time on several threads of one process.
 */
#include "scheduler/environment_changer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support.hpp"

namespace {

using test_support::temp_dir;

char const library[] = "oraocixe10.dll";
char const reason[] = "Oracle XE client is not supported by QTOL";

// Keeps the test process's PATH as it was.
class environment_changer_test : public testing::Test {
protected:
    environment_changer_test() {
        // Copied at once, because later setenv calls may invalidate the pointer. An empty optional
        // means PATH was unset, which the destructor tells apart from set but empty.
        if (char const* p = std::getenv("PATH")) saved_ = p;
        std::filesystem::create_directories(dir / "with");
        std::filesystem::create_directories(dir / "with2");
        std::filesystem::create_directories(dir / "without");
        std::filesystem::create_directories(dir / "case");
        std::filesystem::create_directories(dir / "nested" / "sub");
        // The files are empty: a match goes by file name, not by content.
        test_support::write_file(dir / "with" / library, "");
        test_support::write_file(dir / "with2" / library, "");
        test_support::write_file(dir / "without" / "other.dll", "");
        // Differs from the library in letter case alone, so the test that uses it relies on a file
        // system that respects case.
        test_support::write_file(dir / "case" / "ORAOCIXE10.DLL", "");
        test_support::write_file(dir / "nested" / "sub" / library, "");
        test_support::write_file(dir / "plain-file", "");
    }
    ~environment_changer_test() override {
        if (saved_)
            ::setenv("PATH", saved_->c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    std::string p(std::string const& name) const { return (dir / name).string(); }
    // Runs the program's clean-up on `value` and answers the new PATH.
    std::string clean(std::string const& value) {
        ::setenv("PATH", value.c_str(), 1);
        // Built after PATH is set, so the result does not depend on when the changer reads it.
        tollary::environment_changer changer(log.logger);
        changer.add_library(library, reason);
        changer.clean_path();
        return std::getenv("PATH");
    }
    std::string removed(std::string const& entry) const {
        return "Removed " + entry + " from current running environment. Reason: " + reason + "\n";
    }

    temp_dir dir;
    // Collects over the whole test, so a test that runs several cases has to clear it between
    // them.
    test_support::memory_logger log;
    std::optional<std::string> saved_;
};

TEST_F(environment_changer_test, removes_each_matching_directory_in_order) {
    EXPECT_EQ(clean(p("with") + ":" + p("with2") + ":" + p("without")), p("without"));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{removed(p("with")), removed(p("with2"))}));
    for (auto const& m : log.target->messages()) EXPECT_EQ(m.level, 20);
}

TEST_F(environment_changer_test, last_entry_matching_ends_the_walk) {
    // The colon before the removed entry goes with it; no empty entry is left at the end.
    EXPECT_EQ(clean(p("without") + ":" + p("with")), p("without"));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{removed(p("with"))}));
}

TEST_F(environment_changer_test, entries_that_stay) {
    struct stays {
        std::string entry;
        std::vector<std::string> messages;
    };
    // The last row exists but is not a directory: reading it fails, which is logged, and the entry
    // is kept. A missing directory is passed over silently.
    std::vector<stays> const cases = {
        {p("case"), {}},    // other letter case
        {p("nested"), {}},  // only in a subdirectory
        {p("missing"), {}}, // does not exist
        {p("without"), {}},
        {p("plain-file"), {"error reading path in environment: " + p("plain-file") + "\n"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.entry);
        log.target->clear();
        std::string const value = c.entry + ":/usr/bin";
        EXPECT_EQ(clean(value), value);
        EXPECT_EQ(log.texts(), c.messages);
    }
}

TEST_F(environment_changer_test, missing_and_empty_entries_are_written_back_unchanged) {
    // Empty entries count as entries. "missing::with" splits into missing, an empty one and with;
    // dropping the last leaves two, joined as "missing:". Likewise ":with:" keeps its two empty
    // entries, joined as ":".
    EXPECT_EQ(clean(p("missing") + "::" + p("with")), p("missing") + ":");
    EXPECT_EQ(clean(":" + p("with") + ":"), ":");
}

TEST_F(environment_changer_test, without_a_match_path_is_not_written) {
    std::string const value = p("without") + "::" + p("missing");
    ::setenv("PATH", value.c_str(), 1);
    tollary::environment_changer changer(log.logger);
    changer.add_library(library, reason);
    // A write would produce a fresh string; the variable's storage would move.
    char const* before = std::getenv("PATH");
    changer.clean_path();
    // Compares addresses, not text: writing back an equal value would go unseen in a text
    // comparison.
    EXPECT_EQ(std::getenv("PATH"), before);
    EXPECT_TRUE(log.texts().empty());
}

TEST_F(environment_changer_test, missing_or_empty_path_is_reported_and_left_alone) {
    // Unset and empty give the same message, but the two states must stay distinct afterwards:
    // unset stays unset, and empty stays empty.
    for (bool empty : {false, true}) {
        log.target->clear();
        if (empty)
            ::setenv("PATH", "", 1);
        else
            ::unsetenv("PATH");
        tollary::environment_changer changer(log.logger);
        changer.add_library(library, reason);
        changer.clean_path();
        EXPECT_EQ(log.texts(), (std::vector<std::string>{"Environment_changer: Could not get environment variable\n"}));
        if (empty)
            EXPECT_STREQ(std::getenv("PATH"), "");
        else
            EXPECT_EQ(std::getenv("PATH"), nullptr);
    }
}

TEST_F(environment_changer_test, no_libraries_changes_nothing) {
    // The entry does hold the library file, so it stays only because no library was registered.
    std::string const value = p("with");
    ::setenv("PATH", value.c_str(), 1);
    tollary::environment_changer changer(log.logger);
    changer.clean_path();
    EXPECT_EQ(std::string(std::getenv("PATH")), value);
    EXPECT_TRUE(log.texts().empty());
}

TEST_F(environment_changer_test, a_later_reason_replaces_the_earlier_one) {
    ::setenv("PATH", p("with").c_str(), 1);
    tollary::environment_changer changer(log.logger);
    changer.add_library(library, "first");
    // Same library name as before, so it must replace the first reason; a second record would show
    // up as another message or another reason.
    changer.add_library(library, "second");
    changer.clean_path();
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"Removed " + p("with") + " from current running environment. Reason: second\n"}));
}

} // namespace
