// The log handler in a real engine: the phase setting, the four places a
// message goes (log, note, error, file), the restart of the log, and what
// a file that cannot be opened or written leaves.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "kerrow/testing/temp_dir.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

namespace fs = std::filesystem;

std::string read_file(fs::path const& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A document whose log handler entry holds `entry_children` (nothing: no entry).
std::string log_document(std::string const& entry_children) {
    std::string handler =
        entry_children.empty() ? "" : R"(<handler type="log" name="log">)" + entry_children + "</handler>";
    return R"(<entry><scheduler><log_level>90</log_level>)" + handler + "</scheduler><show/></entry>";
}

struct log_handler : ::testing::Test {
    kerrow::testing::temp_dir dir{"log-test"};
    std::optional<plugin_test_host> host;

    void SetUp() override { start(""); }

    void start(std::string const& entry_children) {
        host.reset();
        host.emplace(log_document(entry_children), std::vector<std::string>{"log", "var"});
        host->start();
        host->run_until_idle();
    }
    // Runs one log element to its end, with these item variables; returns its path.
    std::string run(std::string const& element_xml, std::map<std::string, std::string> const& variables = {}) {
        trevo::node element = host->insert("/show", element_xml);
        std::string const path = host->with_document([&](trevo::node) {
            item const i(host->engine(), element, host->at(host->now() + 1));
            for (auto const& [name, value] : variables) i.set_variable(name, value);
            i.schedule();
            return trevo::treeutil::path(element);
        });
        EXPECT_TRUE(host->run_until_idle());
        return path;
    }
    std::string in_dir(std::string const& name) const { return (dir / name).string(); }
};

TEST_F(log_handler, a_missing_phase_is_made_post) {
    EXPECT_EQ(host->text("/scheduler/log/phase"), "post");
    EXPECT_TRUE(host->log_contains("Logging is performed in phase = post\n")) << host->log();
}

struct phase_case {
    char const* setting;
    char const* phase; // the engine's trace of the phase that writes
};

TEST_F(log_handler, the_phase_setting_chooses_run_or_post) {
    std::vector<phase_case> const cases = {
        {"<phase>run</phase>", "RUN "}, {"<phase>post</phase>", "POST "},
        {"<phase>RUN</phase>", "POST "}, {"<phase>later</phase>", "POST "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.setting);
        start(c.setting);
        std::string const path = run("<log>hello</log>");
        EXPECT_TRUE(host->log_contains("hello\n"));
        for (std::string phase : {"RUN ", "POST "})
            EXPECT_EQ(host->log_contains(phase + path + " "), phase == c.phase) << phase << "\n" << host->log();
    }
}

TEST_F(log_handler, the_message_is_the_flattened_content_in_the_handlers_log) {
    auto seen = std::make_shared<kerrow::memory_log_target>();
    kerrow::scoped_log_target_split split(*host->logger(), seen);
    run("<log>value <entry>inside</entry> end</log>");
    run("<log/>");
    std::vector<std::string> lines;
    for (auto const& m : seen->messages())
        if (m.labels.ends_with("log") && m.level == 50) lines.push_back(m.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"value inside end\n", "\n"}));
}

TEST_F(log_handler, a_variable_value_cannot_forge_a_line) {
    auto seen = std::make_shared<kerrow::memory_log_target>();
    kerrow::scoped_log_target_split split(*host->logger(), seen);
    struct value_case {
        char const* what;
        std::string value;
        std::string line;
    };
    std::vector<value_case> const cases = {
        {"LF and a forged line", "x\n2026-12-29 10:00:00.000 [20] root: forged", "got x\\n2026-12-29 10:00:00.000 [20] root: forged.\n"},
        {"CR", "a\rb", "got a\\rb.\n"},
        {"ESC", "\x1b[2Jc", "got \\x1b[2Jc.\n"},
        {"invalid UTF-8", "\xf4\xff", "got \\xf4\\xff.\n"},
        {"valid UTF-8, quotes and backslashes stay", "caf\xc3\xa9 \"C:\\x\"", "got caf\xc3\xa9 \"C:\\x\".\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        seen->clear();
        run("<log>got <var>v</var>.</log>", {{"v", c.value}});
        std::vector<std::string> lines;
        for (auto const& m : seen->messages())
            if (m.labels.ends_with("log") && m.level == 50) lines.push_back(m.text);
        EXPECT_EQ(lines, (std::vector<std::string>{c.line}));
    }
    // The author's own text is the document's: a line end written there stays.
    seen->clear();
    run("<log>first\nsecond <var>v</var></log>", {{"v", "ok"}});
    ASSERT_FALSE(seen->messages().empty());
    EXPECT_EQ(seen->messages().back().text, "first\nsecond ok\n");
}

TEST_F(log_handler, roles_report_notes_and_errors_before_a_file) {
    host->clear_log();
    host->clear_std_streams();
    run(R"(<log role="note" filename=")" + in_dir("note.txt") + R"(">a note</log>)");
    EXPECT_TRUE(host->log_contains("note: a note")) << host->log();
    EXPECT_FALSE(fs::exists(dir / "note.txt"));

    run(R"(<log role="error" filename=")" + in_dir("error.txt") + R"(">an error</log>)");
    EXPECT_FALSE(fs::exists(dir / "error.txt"));
    EXPECT_NE(host->xml("/error").find("an error"), std::string::npos) << host->xml("/error");

    // Another role is no role.
    run(R"(<log role="Note">plain line</log>)");
    EXPECT_TRUE(host->log_contains("\nplain line\n")) << host->log();
}

TEST_F(log_handler, a_file_holds_the_last_message_only) {
    host->clear_std_streams();
    std::string const file = in_dir("message.txt");
    run(R"(<log filename=")" + file + R"(">first message</log>)");
    run(R"(<log filename=")" + file + R"(">second</log>)");
    EXPECT_EQ(read_file(file), "second");
    EXPECT_EQ(host->std_log().find("Message logged to file " + file + ".\n") != std::string::npos, true)
        << host->std_log();
    run(R"(<log filename=")" + in_dir("empty.txt") + R"("></log>)");
    EXPECT_TRUE(fs::exists(dir / "empty.txt"));
    EXPECT_EQ(read_file(dir / "empty.txt"), "");
    EXPECT_EQ(host->std_err(), "");
}

TEST_F(log_handler, files_that_cannot_be_opened_or_written_are_told_on_standard_error) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct failure {
        char const* what;
        std::string name;
        std::string error;
    };
    std::vector<failure> const cases = {
        {"a folder", dir.path().string(), "Cannot open file " + dir.path().string() + "for writing.\n"},
        {"a missing folder", in_dir("missing/x.txt"), "Cannot open file " + in_dir("missing/x.txt") + "for writing.\n"},
        {"a FIFO without a reader", in_dir("fifo"), "Cannot open file " + in_dir("fifo") + "for writing.\n"},
        {"a full disk", "/dev/full", "Cannot write file /dev/full.\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        host->clear_std_streams();
        run(R"(<log filename=")" + c.name + R"(">text</log>)");
        EXPECT_EQ(host->std_err(), c.error);
        EXPECT_EQ(host->std_log().find("Message logged to file"), std::string::npos) << host->std_log();
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(log_handler, restart_starts_a_new_section_before_the_message) {
    auto seen = std::make_shared<kerrow::memory_log_target>();
    kerrow::scoped_log_target_split split(*host->logger(), seen);
    run(R"(<log restart="yes" role="error">after the restart</log>)");
    run(R"(<log restart="no">no restart</log>)");
    std::vector<std::string> restarted;
    for (auto const& m : seen->messages())
        if (m.restart) restarted.push_back(m.text);
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_NE(restarted[0].find("after the restart"), std::string::npos) << restarted[0];
}

} // namespace
} // namespace tollary::schedule::testing
