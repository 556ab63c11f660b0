// The file handler and filter in a real engine, on files in temporary
// folders: replace and append, the base folder and the data folder, the
// named-pipe text rule, each failure and what it leaves in `last_error`,
// and the filter's bytes or "#ERROR". Filter results are read back through
// `set`.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kerrow/testing/temp_dir.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/failure_probe.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

namespace fs = std::filesystem;

// Tests insert their elements below show, and results of the filter are stored below data.
std::string const file_document = R"(<entry>
    <scheduler><log_level>50</log_level></scheduler>
    <show/>
    <data/>
  </entry>)";

// Binary mode keeps every byte as stored. A file that cannot be opened reads as an empty string,
// so an expected empty text would not prove that the file exists.
std::string read_file(fs::path const& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next line of a test runs. An existing file is replaced.
void write_file(fs::path const& f, std::string const& bytes) { std::ofstream(f, std::ios::binary) << bytes; }

// Runs the test in another current folder and sets an environment variable.
class scoped_cwd {
public:
    // The old folder is saved before the change. The current folder belongs to the whole process,
    // so the guard's scope should cover just the work that depends on it.
    explicit scoped_cwd(fs::path const& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~scoped_cwd() { fs::current_path(old_); }

private:
    fs::path old_;
};

// Sets an environment variable for the guard's lifetime, then puts the earlier state back. The
// optional tells a variable that was unset from one that was set to an empty text.
class scoped_env {
public:
    scoped_env(char const* name, std::string const& value) : name_(name) {
        // The value is copied before setenv, which may invalidate the pointer getenv returned.
        if (char const* v = std::getenv(name)) old_ = v;
        ::setenv(name, value.c_str(), 1);
    }
    ~scoped_env() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard, as a string literal does.
    char const* name_;
    std::optional<std::string> old_;
};

// Gives each test its own folder and engine. Members are destroyed in reverse order, so the host
// goes before the folder its handler writes to. The set plug-in carries filter results into the
// document, and var puts item variables into names.
struct file_plugin : ::testing::Test {
    kerrow::testing::temp_dir dir{"file-test"};
    plugin_test_host host{file_document, {"file", "set", "var"}};

    void SetUp() override {
        host.start();
        // Startup work is finished and its log dropped first, so that log counts in a test cover
        // only what the test caused.
        host.run_until_idle();
        host.clear_log();
    }

    // Runs one element to its end, with these item variables; whether its
    // work was declared failed.
    bool run(std::string const& element_xml, std::map<std::string, std::string> const& variables = {}) {
        trevo::node element = host.insert("/show", element_xml);
        auto const probe = std::make_shared<failure_probe>();
        host.with_document([&](trevo::node) {
            item const i(host.engine(), element, host.at(host.now() + 1));
            // The probe and the variables are attached before schedule(), so they are in place
            // when the item runs.
            i.set_actor_data(probe);
            for (auto const& [name, value] : variables) i.set_variable(name, value);
            i.schedule();
        });
        EXPECT_TRUE(host.run_until_idle());
        // Read only after the engine has become idle; earlier, false could just mean that the item
        // had not run yet.
        return probe->failed;
    }
    // A file element writing `value` to `name`.
    bool write(std::string const& name, std::string const& value, std::string const& more = {}) {
        // CDATA lets names and values hold markup characters, though not "]]>". The text in more
        // lands directly after the tag name, so it must begin with a space.
        return run("<file" + more + "><name><![CDATA[" + name + "]]></name><value><![CDATA[" + value +
                   "]]></value></file>");
    }
    std::string last_error() { return host.attribute("/scheduler/file", "last_error"); }
    // Plants a known text, so that a test can tell an entry left alone from one written again.
    void set_last_error(std::string const& text) {
        host.with_document([&](trevo::node root) {
            trevo::treeutil::get_entry(root, "/scheduler/file")->set_attribute("last_error", text);
        });
    }
    // The filter's text for a file name, read back through `set`.
    std::string filtered(std::string const& name) {
        // Inside value the file element acts as the filter, not the handler: set flattens it and
        // stores the result at the path read back below.
        run("<set><path>/data/out</path><value><file><![CDATA[" + name + "]]></file></value></set>");
        return host.text("/data/out");
    }
    std::string in_dir(std::string const& name) const { return (dir / name).string(); }
};

TEST_F(file_plugin, replaces_the_file_or_appends_a_line) {
    write(in_dir("plain.txt"), "first");
    write(in_dir("plain.txt"), "second");
    // Replacing adds no line end; only appending does.
    EXPECT_EQ(read_file(dir / "plain.txt"), "second");
    EXPECT_EQ(last_error(), "good");

    // An empty attribute reads like a missing one, so the second write replaces the first.
    write(in_dir("empty-append.txt"), "a", R"( append="")");
    write(in_dir("empty-append.txt"), "b", R"( append="")");
    EXPECT_EQ(read_file(dir / "empty-append.txt"), "b");

    // Any non-empty value appends, even "no".
    write(in_dir("log.txt"), "one", R"( append="no")");
    write(in_dir("log.txt"), "two", R"( append="yes")");
    EXPECT_EQ(read_file(dir / "log.txt"), "one\ntwo\n");
}

TEST_F(file_plugin, name_and_value_are_flattened_and_file_is_the_other_name) {
    // The outer element is the handler and the inner one its name child. The value mixes text with
    // an entry element, and both parts reach the file as "v1".
    run("<file><file><![CDATA[" + in_dir("by-file-child.txt") + "]]></file><value>v<entry>1</entry></value></file>");
    EXPECT_EQ(read_file(dir / "by-file-child.txt"), "v1");
    // `name` wins over `file`.
    run("<file><file>" + in_dir("loser") + "</file><name>" + in_dir("winner") + "</name><value>x</value></file>");
    // The file child comes first in the element, so the choice does not follow document order.
    EXPECT_TRUE(fs::exists(dir / "winner"));
    EXPECT_FALSE(fs::exists(dir / "loser"));
}

TEST_F(file_plugin, relative_names_go_below_the_base_folder_or_the_current_one) {
    // A base folder, with and without its own "/", and missing folders on the way.
    run("<file><base_dir>" + dir.path().string() + "</base_dir><name>a/b/one.txt</name><value>1</value></file>");
    // Neither a nor a/b existed before; the handler made both.
    EXPECT_EQ(read_file(dir / "a/b/one.txt"), "1");
    run("<file><base_dir>" + dir.path().string() + "/</base_dir><name>two.txt</name><value>2</value></file>");
    EXPECT_EQ(read_file(dir / "two.txt"), "2");
    // An absolute name ignores the base.
    run("<file><base_dir>/nonexistent-base</base_dir><name>" + in_dir("abs.txt") + "</name><value>3</value></file>");
    // The base is neither used nor created, since the joined name is the absolute name itself.
    EXPECT_EQ(read_file(dir / "abs.txt"), "3");
    // A drive-style name is relative here.
    run("<file><base_dir>" + dir.path().string() + "</base_dir><name>C:out.txt</name><value>4</value></file>");
    EXPECT_EQ(read_file(dir / "C:out.txt"), "4");
    // No base: the process's current folder.
    {
        // The inner block restores the current folder before the results are read.
        scoped_cwd cwd(dir.path());
        write("cwd/three.txt", "5");
        // An empty base_dir flattens to an empty base, which acts like having none.
        run("<file><base_dir></base_dir><name>empty-base.txt</name><value>6</value></file>");
    }
    EXPECT_EQ(read_file(dir / "cwd/three.txt"), "5");
    EXPECT_EQ(read_file(dir / "empty-base.txt"), "6");
}

TEST_F(file_plugin, a_name_from_a_variable_stays_inside_the_base_folder) {
    fs::create_directories(dir / "base");
    // Taken from the base folder, all four names point to the same outside.txt beside it, so one
    // existence check covers them. The last is absolute, and its leading slash comes from the
    // variable rather than from the element's text.
    for (std::string const& name :
         std::vector<std::string>{"../outside.txt", "a/../../outside.txt", "./../outside.txt", in_dir("outside.txt")}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(run("<file><base_dir>" + in_dir("base") +
                            "</base_dir><name><var>name</var></name><value>x</value></file>",
                        {{"name", name}}))
            << "a refusal fails the item";
        EXPECT_FALSE(fs::exists(dir / "outside.txt"));
        EXPECT_EQ(last_error(), "error: The file name '" + name + "' leaves the base folder '" + in_dir("base") + "'.");
    }
    // The steps of "a/../inside.txt" give depths 1, 0, 1, never below zero.
    EXPECT_FALSE(
        run("<file><base_dir>" + in_dir("base") + "</base_dir><name><var>name</var></name><value>in</value></file>",
            {{"name", "a/../inside.txt"}}));
    EXPECT_EQ(read_file(dir / "base/inside.txt"), "in") << "a climb that stays inside is allowed";
    // Here the leading slash is literal text and the variable supplies just the last part. The
    // handler looks at the first non-empty piece of the name to decide who wrote the slash.
    run("<file><base_dir>" + in_dir("base") + "</base_dir><name>" + dir.path().string() +
            "/<var>name</var></name><value>own</value></file>",
        {{"name", "chosen.txt"}});
    EXPECT_EQ(read_file(dir / "chosen.txt"), "own") << "an absolute name the author wrote stands as it is";
}

TEST_F(file_plugin, the_data_folder_is_the_per_user_one) {
    // Points the per-user data folder into the temporary one, so the test does not write into the
    // real one.
    scoped_env xdg("XDG_DATA_HOME", in_dir("xdg"));
    // A data_dir child decides the base by being there: neither its own text nor the text around
    // it is used.
    run("<file><base_dir>ignored<data_dir>also ignored</data_dir></base_dir><name>logs/out.txt</name>"
        "<value>data</value></file>");
    EXPECT_EQ(read_file(dir / "xdg/Morvane/Tollary/logs/out.txt"), "data");
    EXPECT_EQ(last_error(), "good");
}

TEST_F(file_plugin, the_named_pipe_form_is_opened_without_making_folders) {
    // On this system such names are relative, so the files land in the current folder.
    scoped_cwd cwd(dir.path());
    // An ordinary name of that form is written as it is.
    write(R"(\\.\pipe\tollary)", "to the pipe name");
    EXPECT_EQ(read_file(dir / R"(\\.\pipe\tollary)"), "to the pipe name");
    // Its folders are never made...
    write(R"(\\server\pipe\sub/x)", "lost");
    // The forward slash is a real separator, so the open needs a folder called \\server\pipe\sub,
    // which nobody made.
    EXPECT_EQ(last_error(), R"(error: Could not open the file '\\server\pipe\sub/x')");
    EXPECT_FALSE(fs::exists(dir / R"(\\server\pipe\sub)"));
    // ...unlike those of a name outside the form.
    write(R"(\\server\nopipe\sub/x)", "kept");
    EXPECT_EQ(read_file(dir / R"(\\server\nopipe\sub/x)"), "kept");
}

// An element that stops before any write, with the one log line it should leave.
struct check_case {
    char const* what;
    std::string element;
    std::string log;
};

TEST_F(file_plugin, incomplete_elements_are_logged_and_leave_last_error) {
    // The last row has a name child, so it passes the first check and is caught only once the
    // flattened text proves empty.
    std::vector<check_case> const cases = {
        {"nothing", "<file/>", "No file name given\n"},
        {"only a value", "<file><value>v</value></file>", "No file name given\n"},
        {"no value", "<file><name>" + in_dir("x") + "</name></file>", "No value given\n"},
        {"a name that flattens to nothing", "<file><name><entry></entry></name><value>v</value></file>",
         "Empty file name given\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // These early returns do not touch last_error, so the planted text must survive.
        set_last_error("before");
        host.clear_log();
        run(c.element);
        EXPECT_EQ(last_error(), "before");
        // One line each: the name is checked first and the run stops there.
        EXPECT_EQ(host.log_count(c.log), 1u) << host.log();
        // All three messages end in " given", so a total of one shows that no second message was
        // logged.
        EXPECT_EQ(host.log_count(" given\n"), 1u) << host.log();
    }
    // The row without a value does name a file, which must not have been created.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(file_plugin, failures_set_last_error_and_are_logged) {
    write_file(dir / "plain", "a file, not a folder");
    // Opening a FIFO for writing without waiting fails while nobody reads it; a waiting open would
    // hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct failure {
        char const* what;
        std::string name;
        std::string error; // after "error: "
    };
    // The "Reason" text is the standard library's own filesystem_error wording, so that row
    // depends on the library in use. /dev/full opens normally and refuses the data, which
    // separates a failed write from a failed open.
    std::vector<failure> const cases = {
        {"a folder as the name", dir.path().string(), "Could not open the file '" + dir.path().string() + "'"},
        {"a file in the way of the folders", in_dir("plain/sub/x.txt"),
         "Could not access or create path: " + in_dir("plain/sub/x.txt") +
             ". Reason: filesystem error: cannot create directories: Not a directory [" + in_dir("plain") + "]."},
        {"a full disk", "/dev/full", "Could not write the file '/dev/full'"},
        {"a FIFO without a reader", in_dir("fifo"), "Could not open the file '" + in_dir("fifo") + "'"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        set_last_error("good");
        host.clear_log();
        EXPECT_TRUE(write(c.name, "text")) << "the item's work failed";
        EXPECT_EQ(last_error(), "error: " + c.error);
        // The log line carries the message without the "error: " put before it in last_error.
        EXPECT_EQ(host.log_count(c.error + "\n"), 1u) << host.log();
        // The next success clears it.
        EXPECT_FALSE(write(in_dir("ok.txt"), "ok"));
        EXPECT_EQ(last_error(), "good");
    }
    // The failed attempt to make folders through this file left its content alone.
    EXPECT_EQ(read_file(dir / "plain"), "a file, not a folder");
}

// Names refused below a base folder and names that cannot be opened as
// files: each fails the item, as last_error and the log already tell.
TEST_F(file_plugin, refused_names_and_failed_opens_fail_the_item) {
    fs::create_directories(dir / "base");
    fs::create_directories(dir / "cwd");
    // The current folder is a sibling of the base, so "../esc1" means the same file from either
    // one, and a single check below covers both.
    scoped_cwd cwd(dir / "cwd");
    struct refusal_case {
        char const* what;
        std::string element;
        std::string error; // after "error: "
    };
    std::string const base = "<base_dir>" + in_dir("base") + "</base_dir>";
    std::string const leaves = "' leaves the base folder '" + in_dir("base") + "'.";
    // In the first row the variable gives "../esc" and the element adds "1"; the rule is applied
    // to the joined name. The last two rows have no base, so nothing is refused for leaving it and
    // they fail at the open instead.
    std::vector<refusal_case> const cases = {
        {"a climb out of the base", "<file>" + base + "<name><var>n</var>1</name><value>x</value></file>",
         "The file name '../esc1" + leaves},
        {"the base's parent", "<file>" + base + "<name>..</name><value>x</value></file>", "The file name '.." + leaves},
        {"an absolute name from a variable", "<file>" + base + "<name><var>abs</var></name><value>x</value></file>",
         "The file name '" + in_dir("abs.txt") + leaves},
        {"the current folder", "<file><name>.</name><value>x</value></file>", "Could not open the file '.'"},
        {"a folder name", "<file><name>sub/</name><value>x</value></file>", "Could not open the file 'sub/'"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        set_last_error("good");
        EXPECT_TRUE(run(c.element, {{"n", "../esc"}, {"abs", in_dir("abs.txt")}}));
        EXPECT_EQ(last_error(), "error: " + c.error);
    }
    EXPECT_FALSE(fs::exists(dir / "esc1"));
    EXPECT_FALSE(fs::exists(dir / "abs.txt"));
    // An ordinary name below the same base succeeds, so the refusals above come from the names and
    // not from the base.
    EXPECT_FALSE(run("<file>" + base + "<name>in.txt</name><value>x</value></file>"));
    EXPECT_EQ(last_error(), "good");
}

TEST_F(file_plugin, the_filter_gives_the_bytes_unchanged) {
    // Holds both kinds of line end, a control byte and a byte that is not valid UTF-8, so any text
    // conversion on the way would show.
    std::string const bytes = std::string("line one\r\nline two\n\x01\xff tail", 23);
    write_file(dir / "bytes.bin", bytes);
    EXPECT_EQ(filtered(in_dir("bytes.bin")), bytes);
    write_file(dir / "empty", "");
    // Size 0 counts as a complete read, so an empty file gives an empty text and not "#ERROR".
    EXPECT_EQ(filtered(in_dir("empty")), "");
    EXPECT_FALSE(host.log_contains("Could not"));
    // What the handler writes, the filter reads back.
    write(in_dir("round.txt"), "written and read");
    EXPECT_EQ(filtered(in_dir("round.txt")), "written and read");
}

TEST_F(file_plugin, the_filter_reads_ten_megabytes_whole) {
    std::string big(10 * 1024 * 1024, '\0');
    // The pattern repeats every 26 bytes, which does not divide a power-of-two block: 4096 leaves
    // a remainder of 14. A lost or repeated block would therefore shift the letters and show up in
    // the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    write_file(dir / "big.txt", big);
    EXPECT_EQ(filtered(in_dir("big.txt")), big);
}

TEST_F(file_plugin, what_the_filter_cannot_read_gives_the_error_text) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct failure {
        char const* what;
        std::string name;
    };
    // The rows fail at different points. The missing file and the empty name cannot be opened; the
    // folder opens but is turned down by its type; the FIFO and the /proc file open but cannot be
    // sought to their end, so no size is known.
    std::vector<failure> const cases = {
        {"a missing file", in_dir("missing.txt")},
        {"a folder", dir.path().string()},
        {"a FIFO without a writer", in_dir("fifo")},
        {"a file that cannot be measured", "/proc/self/status"},
        {"no name", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        host.clear_log();
        EXPECT_EQ(filtered(c.name), "#ERROR");
        EXPECT_EQ(host.log_count("Could not read from external file named '" + c.name + "'\n"), 1u) << host.log();
    }
}

TEST_F(file_plugin, a_file_that_holds_less_than_its_size_gives_the_error_text) {
    // A kernel file whose measured size (a page) is more than it holds, as
    // when a file shrinks between measuring and reading.
    std::string const name = "/sys/devices/system/cpu/online";
    // Skips where the file is absent or its size matches its content, since there would be no
    // shortfall to observe.
    if (!fs::exists(name) || fs::file_size(name) == read_file(name).size()) GTEST_SKIP() << name;
    std::string const content = read_file(name);
    EXPECT_EQ(filtered(name), "#ERROR");
    // With content such as "0-7" and a line end and a page of 4096 bytes, the log would say
    // expected 4096, actual 4.
    EXPECT_TRUE(host.log_contains("Could not read full content of file name '" + name + "'\n  expected: " +
                                  std::to_string(fs::file_size(name)) +
                                  ", actual: " + std::to_string(content.size()) + "\n"))
        << host.log();
}

} // namespace
} // namespace tollary::schedule::testing
