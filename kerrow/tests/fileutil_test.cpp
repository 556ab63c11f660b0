/*
 * Runs file and environment helpers against the real file system and process. The file tests share
 * a fixture that gives each one a new temp directory and restores the environment values it saved.
 * Failures are provoked with real objects: a plain file where a folder is needed, a fifo without a
 * reader, a device that is always full. The two tests at the end use no fixture and undo their own
 * changes to process-wide state.
 */
#include "kerrow/os/fileutil.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

namespace {

namespace fs = std::filesystem;

class scratch : public testing::Test {
protected:
    scratch() {
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable buffer.
        std::string pattern = (fs::temp_directory_path() / "kerrow-files-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        // The values are copied, as a later setenv may invalidate the pointers that getenv
        // returned.
        for (char const* name : {"XDG_DATA_HOME", "HOME"})
            if (char const* v = std::getenv(name)) saved.emplace_back(name, v);
    }
    ~scratch() override {
        ::unsetenv("XDG_DATA_HOME");
        for (auto const& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
        // With an error code remove_all does not throw for file system errors; an exception
        // leaving a destructor would end the program.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(scratch, ini_settings_by_separator) {
    // Comments, the section line and lines without a separator or a key give no entry. Blanks and
    // the carriage return around 1.2.3 are trimmed, the later Name wins, and only the first
    // separator splits: Path=a=b gives a=b.
    std::ofstream(dir / "info.ini") << "; comment\n# comment\n[Version]\n  ProductVersion =  1.2.3 \r\n"
                                       "Name=Tollary\nno separator here\n=no key\nName=Second\nPath=a=b\n";
    auto s = kerrow::fileutil::read_settings_from_ini_file(dir / "info.ini", "=");
    EXPECT_EQ(s, (std::map<std::string, std::string>{{"ProductVersion", "1.2.3"}, {"Name", "Second"}, {"Path", "a=b"}}));
    std::ofstream(dir / "colon.ini") << "key: value\n";
    EXPECT_EQ(kerrow::fileutil::read_settings_from_ini_file(dir / "colon.ini", ":").at("key"), "value");
    EXPECT_THROW(kerrow::fileutil::read_settings_from_ini_file(dir / "missing.ini", "="),
                 kerrow::fileutil::settings_unavailable_error);
}

TEST_F(scratch, application_data_folder_follows_xdg_then_home) {
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    EXPECT_EQ(kerrow::fileutil::get_application_data_folder("Morvane", "Tollary", false), dir / "xdg/Morvane/Tollary");
    EXPECT_FALSE(fs::exists(dir / "xdg"));
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    // A relative XDG_DATA_HOME is passed over in favour of HOME. The last argument, true here,
    // also creates the folder.
    EXPECT_EQ(kerrow::fileutil::get_application_data_folder("Morvane", "Tollary", true),
              dir / "home/.local/share/Morvane/Tollary");
    EXPECT_TRUE(fs::is_directory(dir / "home/.local/share/Morvane/Tollary"));
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(kerrow::fileutil::get_application_data_folder("M", "P", false), dir / "home/.local/share/M/P");
}

TEST_F(scratch, directories_for_a_file_are_made_without_world_write) {
    // A zero umask masks nothing, so the missing write bit for others must come from the function
    // itself.
    mode_t const old = ::umask(0);
    kerrow::fileutil::create_directories_for_file(dir / "a/b/c/file.txt");
    ::umask(old);
    ASSERT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_FALSE(fs::exists(dir / "a/b/c/file.txt"));
    EXPECT_EQ(fs::status(dir / "a/b").permissions() & fs::perms::others_write, fs::perms::none);
    // Existing folders and names without a folder are fine.
    kerrow::fileutil::create_directories_for_file(dir / "a/b/other.txt");
    kerrow::fileutil::create_directories_for_file("plain.txt");
    // A file on the way is reported with the place and the reason.
    std::ofstream(dir / "a/blocker") << "x";
    try {
        kerrow::fileutil::create_directories_for_file(dir / "a/blocker/sub/file.txt");
        FAIL() << "no error";
    } catch (fs::filesystem_error const& e) {
        // The error names the component in the way, a/blocker, not the deeper folder that was
        // wanted.
        EXPECT_EQ(e.path1(), dir / "a/blocker");
        EXPECT_EQ(e.code(), std::errc::not_a_directory);
    }
}

TEST_F(scratch, text_files_are_replaced_or_appended_and_every_failure_is_told) {
    using outcome = kerrow::fileutil::write_result::outcome;
    auto read = [](fs::path const& f) {
        std::ifstream in(f, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    fs::path const file = dir / "out.txt";
    EXPECT_TRUE(kerrow::fileutil::write_text_file(file, "first\n", false));
    EXPECT_TRUE(kerrow::fileutil::write_text_file(file, "second", false));
    EXPECT_EQ(read(file), "second");
    EXPECT_TRUE(kerrow::fileutil::write_text_file(file, "+more", true));
    EXPECT_EQ(read(file), "second+more");

    // /dev/full opens normally and fails at the write, which separates not_written from
    // not_opened.
    auto full = kerrow::fileutil::write_text_file("/dev/full", "lost", false);
    EXPECT_EQ(full.what, outcome::not_written);
    EXPECT_EQ(full.error, ENOSPC);
    auto folder = kerrow::fileutil::write_text_file(dir, "x", false);
    EXPECT_EQ(folder.what, outcome::not_opened);
    EXPECT_EQ(folder.error, EISDIR);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    auto fifo = kerrow::fileutil::write_text_file(dir / "fifo", "x", false); // no reader: no wait
    EXPECT_EQ(fifo.what, outcome::not_opened);
    EXPECT_EQ(fifo.error, ENXIO);
}

} // namespace

namespace {

TEST(putenv, sets_a_variable_and_refuses_bad_names) {
    ASSERT_TRUE(kerrow::putenv("KERROW_PUTENV_TEST", "AMERICAN_AMERICA.AL32UTF8"));
    EXPECT_STREQ(std::getenv("KERROW_PUTENV_TEST"), "AMERICAN_AMERICA.AL32UTF8");
    char const* kept = std::getenv("KERROW_PUTENV_TEST");
    EXPECT_TRUE(kerrow::putenv("KERROW_PUTENV_TEST", "AMERICAN_AMERICA.AL32UTF8"));
    // Compares addresses, not text, so it can notice a variable stored anew with an equal value.
    EXPECT_EQ(std::getenv("KERROW_PUTENV_TEST"), kept) << "the same value leaves the variable alone";
    EXPECT_TRUE(kerrow::putenv("KERROW_PUTENV_TEST", ""));
    EXPECT_STREQ(std::getenv("KERROW_PUTENV_TEST"), "");
    EXPECT_FALSE(kerrow::putenv("", "x"));
    // The environment holds NAME=value strings: this one would be A=B=x and read back as A with
    // the value B=x.
    EXPECT_FALSE(kerrow::putenv("A=B", "x"));
    ::unsetenv("KERROW_PUTENV_TEST");
}

TEST(hostname, override_for_tests_and_back) {
    std::string const real = kerrow::hostname();
    EXPECT_FALSE(real.empty());
    kerrow::set_hostname_override("ab-cd.ef");
    EXPECT_EQ(kerrow::hostname(), "ab-cd.ef");
    kerrow::set_hostname_override("");
    EXPECT_EQ(kerrow::hostname(), real);
}

} // namespace
