/*
 * Runs application_impl::start with real command lines and checks the exit code, the log files,
 * the lock folder and the settings it hands out. The fixture gives each test its own data, lock
 * and XDG folders, so tests touch neither the user's files nor a running scheduler's lock. start
 * returns an exit code when the program should end and nullopt when it should go on.
 */
#include "scheduler/application.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "kerrow/log/standard_targets.hpp"
#include "kerrow/testing/captured_stream.hpp"
#include "scheduler/buffered_log_target.hpp"
#include "scheduler/single_instance.hpp"
#include "test_support.hpp"

namespace {

using test_support::args;
using test_support::temp_dir;

// Sends a standard stream into a string for the scope; the application's
// threads may write to it meanwhile.
using captured_stream = kerrow::testing::scoped_capture;

// Compares the prefix at position 0 alone. A folder that can't be opened gives an empty list
// rather than an exception, so an empty result also covers a folder that was never made.
std::vector<std::filesystem::path> log_files(std::filesystem::path const& dir) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (auto const& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().filename().string().rfind("qtol-", 0) == 0) found.push_back(e.path());
    return found;
}

std::string today_log_name() {
    return kerrow::daily_log_file_name("qtol-", kerrow::localtime(kerrow::time::now()));
}

// The temporary folders are members, so they exist before the constructor body points
// XDG_DATA_HOME at one of them, and they outlast the destructor body that restores the variable.
class application_start : public testing::Test {
protected:
    application_start() {
        if (char const* x = std::getenv("XDG_DATA_HOME")) saved_xdg_ = x;
        ::setenv("XDG_DATA_HOME", xdg.path().c_str(), 1);
    }
    ~application_start() override {
        if (saved_xdg_)
            ::setenv("XDG_DATA_HOME", saved_xdg_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    // With a single candidate there is no fallback to a system-wide lock file.
    std::vector<std::filesystem::path> locks() const { return {locks_dir / "QTOL_SINGLETON.lock"}; }
    std::string data() const { return data_dir.path().string(); }

    temp_dir xdg;
    temp_dir data_dir;
    temp_dir locks_dir;
    // Empty means the variable was not set at all, in which case the destructor removes it instead
    // of setting it to an empty string.
    std::optional<std::string> saved_xdg_;
};

// Help has to be answered before a log file is opened or the lock taken, which the two emptiness
// checks at the end show. The bad level 101 is there to show that no complaint about it gets in
// front of the usage line on standard output.
TEST_F(application_start, help_prints_only_the_help) {
    captured_stream out(std::cout);
    tollary::application_impl app(locks());
    args a({"-a", data(), "-l", "101", "--help"});
    EXPECT_EQ(app.start(a.argc(), a.argv()), std::optional<unsigned>(tollary::exit_normal));
    EXPECT_EQ(out.text().rfind("Usage: scheduler [OPTION] [XML]\n", 0), 0u);
    EXPECT_NE(out.text().find("Allowed options:"), std::string::npos);
    EXPECT_TRUE(log_files(data_dir.path()).empty());
    EXPECT_TRUE(std::filesystem::is_empty(locks_dir.path()));
}

// The option is missing from the table, so the parser's error has to travel through
// command_line_error to standard error, with the option's name still in it. No log file may exist
// by then.
TEST_F(application_start, bad_command_line_ends_with_a_message) {
    captured_stream err(std::cerr);
    tollary::application_impl app(locks());
    args a({"-a", data(), "--frobnicate"});
    EXPECT_EQ(app.start(a.argc(), a.argv()), std::optional<unsigned>(tollary::exit_bad_command_line));
    EXPECT_NE(err.text().find("--frobnicate"), std::string::npos) << err.text();
    EXPECT_TRUE(log_files(data_dir.path()).empty());
}

// The application lives in an inner block, so it is destroyed before its log file is read. Level
// 101 provokes a warning before the log file is set up, and the test expects to find that warning
// in the file afterwards.
TEST_F(application_start, synchronous_start_logs_to_the_daily_file_with_earlier_messages) {
    {
        tollary::application_impl app(locks());
        args a({"-a", data(), "-q", "-d", "-l", "101"});
        ASSERT_EQ(app.start(a.argc(), a.argv()), std::nullopt);
        EXPECT_EQ(app.data_directory(), data_dir.path());
        EXPECT_EQ(app.xml_file(), (data_dir / "default.xml").string());
        EXPECT_EQ(app.logger()->get_accepted_level(), 50);
        // With -d messages are written on the calling thread, so the logger's target must not be
        // the buffered one.
        EXPECT_EQ(dynamic_cast<kerrow::buffered_log_target*>(app.logger()->shared_log_target().get()), nullptr);
        // The standard streams are redirected to the logger during start, so this line has to turn
        // up in the log file.
        std::cout << "written to standard output\n";
        EXPECT_TRUE(app.watchdog());
    }
    auto files = log_files(data_dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), today_log_name());
    std::string log = test_support::read_file(files[0]);
    EXPECT_NE(log.find("Bad log-level 101.  Defaulting to 50.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Logging to directory: " + data() + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("written to standard output\n"), std::string::npos) << log;
    EXPECT_LT(log.find("Bad log-level"), log.find("Logging to directory")); // in the order logged
}

// Without -d the logger's target must be the buffered one. The bare "my.xml" is handed back as
// given, not joined to the data directory.
TEST_F(application_start, buffered_start_puts_the_writer_in_front) {
    tollary::application_impl app(locks());
    args a({"-a", data(), "-q", "-i", "my.xml"});
    ASSERT_EQ(app.start(a.argc(), a.argv()), std::nullopt);
    EXPECT_NE(dynamic_cast<kerrow::buffered_log_target*>(app.logger()->shared_log_target().get()), nullptr);
    EXPECT_EQ(app.xml_file(), "my.xml");
    app.logger()->stream(50) << "through the writer\n";
    // The writer works on a thread of its own, so without the flush the file could be read before
    // the line has arrived.
    app.logger()->flush();
    auto files = log_files(data_dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(test_support::read_file(files[0]).find("through the writer\n"), std::string::npos);
}

// The values given differ from the defaults (5, 1000, "debugbreak", 100, persisting on), so a
// setting lost on its way to the application would show up. 2.5 has an exact binary form, which
// allows the plain float comparison.
TEST_F(application_start, settings_for_the_runner) {
    tollary::application_impl app(locks());
    args a({"-a", data(), "-q", "-d", "-n", "-p", "2.5", "-r", "7", "--deprecation", "log", "--http-client-timeout",
            "30", "doc.xml"});
    ASSERT_EQ(app.start(a.argc(), a.argv()), std::nullopt);
    EXPECT_FALSE(app.persisting());
    EXPECT_EQ(app.pre_schedule(), 2.5f);
    EXPECT_EQ(app.rounds_without_sleep(), 7u);
    EXPECT_EQ(app.deprecation(), "log");
    EXPECT_EQ(app.http_client_timeout(), kerrow::timedelta::seconds(30));
    EXPECT_EQ(app.xml_file(), "doc.xml");
    EXPECT_FALSE(app.service());
}

TEST_F(application_start, a_missing_data_directory_is_made) {
    // Two levels are missing, so making the last folder alone would not be enough.
    auto const given = data_dir / "new" / "deeper";
    {
        tollary::application_impl app(locks());
        args a({"-a", given.string(), "-q", "-d", "-i"});
        ASSERT_EQ(app.start(a.argc(), a.argv()), std::nullopt);
        EXPECT_EQ(app.data_directory(), given);
        EXPECT_EQ(app.xml_file(), (given / "default.xml").string());
    }
    EXPECT_EQ(log_files(given).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(xdg / "Morvane")) << "never the default folder in its place";
}

// A folder the user named that cannot be made or written ends the start
// (the home folder's document is not the one meant); the default stays
// for no option.
TEST_F(application_start, a_data_directory_that_cannot_be_made_or_written_ends_the_start) {
    // A plain file serves two cases: named as the data directory itself, and as the parent of one.
    test_support::write_file(data_dir / "a-file", "");
    std::filesystem::create_directory(data_dir / "read-only");
    // Read and search rights without write: the folder can be entered, but nothing can be created
    // in it.
    std::filesystem::permissions(data_dir / "read-only", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_exec);
    struct refused {
        std::string given;
        std::string reason;
        // Root is not held back by permission bits, so the read-only cases can't fail as expected
        // when the tests run as root.
        bool skipped_as_root;
    };
    for (refused const& c : {refused{(data_dir / "a-file").string(), "it is not a folder", false},
                             refused{(data_dir / "a-file" / "below").string(), "Not a directory", false},
                             refused{(data_dir / "read-only").string(), "Permission denied", true},
                             refused{(data_dir / "read-only" / "below").string(), "Permission denied", true}}) {
        SCOPED_TRACE(c.given);
        if (c.skipped_as_root && ::geteuid() == 0) continue;
        captured_stream err(std::cerr);
        tollary::application_impl app(locks());
        args a({"-a", c.given, "-q", "-d", "-l", "101"});
        EXPECT_EQ(app.start(a.argc(), a.argv()), std::optional<unsigned>(tollary::exit_start_failed));
        std::string const text = err.text();
        EXPECT_NE(text.find("Tollary can't use the data directory " + c.given + ": " + c.reason + "\n"),
                  std::string::npos)
            << text;
        // The warning was logged before the folder was refused. It must still reach standard
        // error, even with -q, because there is no log file to hold it.
        EXPECT_NE(text.find("Bad log-level 101.  Defaulting to 50.\n"), std::string::npos) << text;
        EXPECT_FALSE(std::filesystem::exists(xdg / "Morvane"));
        // The data directory is checked before the lock is taken, so a refused start leaves no
        // lock file behind.
        EXPECT_TRUE(std::filesystem::is_empty(locks_dir.path()));
    }
    std::filesystem::permissions(data_dir / "read-only", std::filesystem::perms::owner_all);

    tollary::application_impl app(locks());
    // With no -a the default folder applies. It lies under XDG_DATA_HOME, which the fixture has
    // pointed at a temporary folder.
    args a({"-q", "-d", "-i"});
    ASSERT_EQ(app.start(a.argc(), a.argv()), std::nullopt);
    EXPECT_EQ(app.data_directory(), xdg / "Morvane" / "Tollary");
}

TEST_F(application_start, unwritable_log_file_ends_the_start_with_one_message) {
    // A directory where today's file should be: nobody, root included, can open it for writing.
    std::filesystem::create_directory(data_dir / today_log_name());
    captured_stream err(std::cerr);
    tollary::application_impl app(locks());
    args a({"-a", data(), "-q", "-l", "101"});
    EXPECT_EQ(app.start(a.argc(), a.argv()), std::optional<unsigned>(tollary::exit_start_failed));
    std::string const text = err.text();
    EXPECT_NE(text.find("Tollary can't write its log file " + (data_dir / today_log_name()).string() + ": "),
              std::string::npos)
        << text;
    // What was logged before is not lost.
    EXPECT_NE(text.find("Bad log-level 101.  Defaulting to 50.\n"), std::string::npos) << text;
    // The log file has to be opened before the lock is taken; a start that fails here must not
    // have created the lock file.
    EXPECT_TRUE(std::filesystem::is_empty(locks_dir.path()));
}

TEST_F(application_start, second_instance_ends_with_exit_code_1) {
    // flock belongs to the open file description, not to the process. A second open of the same
    // file therefore conflicts even within this one test program, and no child process is needed.
    tollary::single_instance_lock first(locks());
    ASSERT_TRUE(first.acquire());
    {
        tollary::application_impl app(locks());
        args a({"-a", data(), "-q", "-d"});
        EXPECT_EQ(app.start(a.argc(), a.argv()), std::optional<unsigned>(tollary::exit_another_instance));
    }
    auto files = log_files(data_dir.path());
    ASSERT_EQ(files.size(), 1u);
    std::string log = test_support::read_file(files[0]);
    EXPECT_NE(log.find("A Tollary is already running.  Will not start\n"), std::string::npos) << log;
    // This hint is logged at level 40 and gets through because the default accepted level is 50.
    EXPECT_NE(log.find("By starting the Tollary from the launcher\n"), std::string::npos) << log;

    // `first` still holds the lock here, so it is -i alone that lets this start go on.
    tollary::application_impl forced(locks());
    args b({"-a", data(), "-q", "-d", "-i"});
    EXPECT_EQ(forced.start(b.argc(), b.argv()), std::nullopt);
}

} // namespace
