// The exec handler in a real engine: programs of coreutils started from
// command lines, the status they leave on the handler entry, the phase the
// element chooses, and what the started programs get (arguments,
// descriptors, signals) and leave behind (no zombies).

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kerrow/testing/temp_dir.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

namespace fs = std::filesystem;

std::string const exec_document = R"(<entry>
    <scheduler><log_level>95</log_level></scheduler>
    <show/>
  </entry>)";

// A child process of this test as /proc shows it.
struct child_info {
    pid_t pid;
    std::string name;
    char state;
};

std::vector<child_info> children_of_this_process() {
    std::vector<child_info> found;
    for (auto const& e : fs::directory_iterator("/proc")) {
        std::string const name = e.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat;
        try {
            stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (std::ios_base::failure const&) {
            // Gone between the open and the read (ESRCH): the stream's
            // buffer throws for a failed read. Any process of the machine
            // may end at any time.
            continue;
        }
        // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
        auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid()) found.push_back({std::stoi(name), stat.substr(open + 1, close - open - 1), state});
    }
    return found;
}

std::size_t count_children(std::string const& name, bool zombies_only) {
    auto const all = children_of_this_process();
    return std::count_if(all.begin(), all.end(),
                         [&](child_info const& c) { return c.name == name && (!zombies_only || c.state == 'Z'); });
}

std::set<std::string> files_in(fs::path const& dir) {
    std::set<std::string> names;
    if (!fs::is_directory(dir)) return names;
    for (auto const& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

struct exec_handler : ::testing::Test {
    kerrow::testing::temp_dir dir{"exec-test"};
    std::optional<plugin_test_host> host;

    void SetUp() override { start(); }

    void start() {
        host.emplace(exec_document, std::vector<std::string>{"exec", "var"});
        host->start();
        host->run_until_idle();
        host->clear_log();
    }

    // Schedules an exec element 1 s ahead, with these item variables; returns its path.
    std::string schedule(std::string const& element_xml, std::map<std::string, std::string> const& variables = {}) {
        trevo::node element = host->insert("/show", element_xml);
        return host->with_document([&](trevo::node) {
            item const i(host->engine(), element, host->at(host->now() + 1));
            for (auto const& [name, value] : variables) i.set_variable(name, value);
            i.schedule();
            return trevo::treeutil::path(element);
        });
    }
    std::string exec_element(std::string const& command, std::string const& attributes = {}) {
        return "<exec" + (attributes.empty() ? "" : " " + attributes) + "><![CDATA[" + command + "]]></exec>";
    }
    std::string status() { return host->attribute("/scheduler/exec", "status"); }
    // Runs the items, then waits (wall clock) until `done` holds.
    bool run_until(std::function<bool()> const& done) {
        EXPECT_TRUE(host->run_until_idle());
        return host->settle_until(done, 6000);
    }
    std::string in_dir(std::string const& name) const { return (dir / name).string(); }
    // `line` with each "F/" naming the folder below the test's directory (whose
    // random name may hold "F/" itself: the search goes on after each).
    std::string in_folder(std::string line, std::string const& folder) const {
        std::string const path = in_dir(folder) + "/";
        for (std::size_t at = 0; (at = line.find("F/", at)) != std::string::npos; at += path.size())
            line.replace(at, 2, path);
        return line;
    }
};

TEST_F(exec_handler, the_entry_is_dynamic_and_good_from_the_start) {
    EXPECT_EQ(host->attribute("/scheduler/exec", "config"), "dynamic");
    EXPECT_EQ(status(), "good:");
}

TEST_F(exec_handler, a_started_program_runs_and_the_status_stays_good) {
    schedule(exec_element("touch " + in_dir("made")));
    ASSERT_TRUE(run_until([&] { return fs::exists(dir / "made"); }));
    EXPECT_EQ(status(), "good:");
    EXPECT_FALSE(host->log_contains("failed with error"));
}

struct failure_case {
    char const* what;
    std::string command;
    std::string reason;
};

TEST_F(exec_handler, a_program_that_cannot_start_sets_the_error_and_the_next_start_clears_it) {
    std::vector<failure_case> const cases = {
        {"a missing program", "tollary-no-such-program --flag", "No such file or directory"},
        {"an empty command line", "", "Invalid argument"},
        {"a directory", dir.path().string(), "Permission denied"},
        {"an open quote makes the whole rest the program", "\"touch " + in_dir("never"), "No such file or directory"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        host->clear_log();
        schedule(exec_element(c.command));
        std::string const text = "Error running command '" + c.command + "'";
        ASSERT_TRUE(run_until([&] { return status() == "error: " + text; })) << status();
        EXPECT_TRUE(host->log_contains("Command '" + c.command + "' failed with error spawn: CreateProcessA: " +
                                       c.reason))
            << host->log();
        EXPECT_EQ(host->log_count(text + "\n"), 1u) << host->log();

        schedule(exec_element("touch " + in_dir("recovered")));
        ASSERT_TRUE(run_until([&] { return status() == "good:"; }));
    }
    EXPECT_FALSE(fs::exists(dir / "never"));
}

struct urgency_case {
    char const* attributes;
    char const* phase; // the engine's trace of the phase that starts it
};

TEST_F(exec_handler, urgency_chooses_the_phase) {
    std::vector<urgency_case> const cases = {
        {R"(urgency="high")", "RUN "}, {R"(urgency="")", "RUN "},  {"", "RUN "},
        {R"(urgency="low")", "POST "}, {R"(urgency="High")", "POST "},
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.attributes);
        host->clear_log();
        std::string const file = "urgency" + std::to_string(n++);
        std::string const path = schedule(exec_element("touch " + in_dir(file), c.attributes));
        ASSERT_TRUE(run_until([&] { return fs::exists(dir / file); }));
        for (std::string phase : {"RUN ", "POST "})
            EXPECT_EQ(host->log_contains(phase + path + " "), phase == c.phase) << phase << "\n" << host->log();
    }
}

TEST_F(exec_handler, no_shell_sees_the_command_line) {
    fs::create_directory(dir / "shell");
    std::string const d = in_dir("shell") + "/";
    schedule(exec_element("touch " + d + "; " + d + "| " + d + "$(id) " + d + "a;b&&c`x`>out"));
    ASSERT_TRUE(run_until([&] { return files_in(dir / "shell").size() >= 4; }));
    EXPECT_EQ(files_in(dir / "shell"), (std::set<std::string>{";", "|", "$(id)", "a;b&&c`x`>out"}))
        << "a shell ran a part of the line";
}

struct split_case {
    char const* what;
    std::string arguments; // after "touch ", each naming a file below the case's folder F
    std::set<std::string> files;
};

TEST_F(exec_handler, the_command_line_is_split_into_arguments) {
    std::vector<split_case> const cases = {
        {"blanks and tabs separate", "F/a \t F/b", {"a", "b"}},
        {"quotes keep blanks", "\"F/one two\" F/three", {"one two", "three"}},
        {"quotes in the middle of an argument", "F/x\"y z\"w", {"xy zw"}},
        {"an escaped quote", "F/say\\\"hi", {"say\"hi"}},
        {"two quotes inside quotes", "\"F/in\"\"side\"", {"in\"side"}},
        {"backslashes stay where no quote follows", "F/back\\slash F/two\\\\", {"back\\slash", "two\\\\"}},
        {"non-ASCII bytes pass unchanged", "F/\xc3\xa9t\xc3\xa9 \"F/\xe2\x82\xac \xe6\x97\xa5\"", {"\xc3\xa9t\xc3\xa9", "\xe2\x82\xac \xe6\x97\xa5"}},
        {"an open quote runs to the end", "F/first \"F/open  end", {"first", "open  end"}},
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const folder = "split" + std::to_string(n++);
        fs::create_directory(dir / folder);
        schedule(exec_element(in_folder("touch " + c.arguments, folder)));
        ASSERT_TRUE(run_until([&] { return files_in(dir / folder).size() >= c.files.size(); }));
        EXPECT_EQ(files_in(dir / folder), c.files);
    }
}

TEST_F(exec_handler, a_variable_value_stays_inside_the_argument_where_it_stands) {
    struct value_case {
        char const* what;
        std::string element; // F/ is the case's folder
        std::string value;
        std::set<std::string> files;
    };
    std::vector<value_case> const cases = {
        {"a quote inside a quoted part", "touch \"F/<var>name</var>\"", "x\" \"y", {"x\" \"y"}},
        {"a quote and a blank in a bare word", "touch F/<var>name</var>", "a\" b", {"a\" b"}},
        {"a blank in a bare word", "touch F/<var>name</var>", "one two", {"one two"}},
        {"a backslash before the closing quote", "touch \"F/<var>name</var>\" F/after", "end\\", {"end\\", "after"}},
        {"a value inside an entry", "touch <entry>F/<var>name</var></entry>", "in entry", {"in entry"}},
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const folder = "value" + std::to_string(n++);
        fs::create_directory(dir / folder);
        schedule("<exec>" + in_folder(c.element, folder) + "</exec>", {{"name", c.value}});
        ASSERT_TRUE(run_until([&] { return files_in(dir / folder).size() >= c.files.size(); }));
        EXPECT_EQ(files_in(dir / folder), c.files);
        EXPECT_EQ(status(), "good:");
    }
}

TEST_F(exec_handler, a_started_program_holds_only_the_standard_descriptors_and_default_signals) {
    // A descriptor of the engine's process without close-on-exec, and a
    // blocked and an ignored signal in the threads that start programs.
    host.reset();
    int const leaked = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(leaked, 3);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
    struct sigaction ignore{}, old_action{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGWINCH, &ignore, &old_action), 0);
    start(); // the engine's pool threads take the mask now
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

    schedule(exec_element("sleep 300"));
    pid_t child = -1;
    ASSERT_TRUE(run_until([&] {
        for (auto const& c : children_of_this_process())
            if (c.name == "sleep") child = c.pid;
        return child > 0;
    }));
    ::sigaction(SIGWINCH, &old_action, nullptr);
    ::close(leaked);

    std::set<std::string> descriptors;
    for (auto const& e : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd"))
        descriptors.insert(e.path().filename().string());
    std::ifstream in("/proc/" + std::to_string(child) + "/status");
    std::string line, blocked, ignored;
    while (std::getline(in, line)) {
        if (line.rfind("SigBlk:", 0) == 0) blocked = line;
        if (line.rfind("SigIgn:", 0) == 0) ignored = line;
    }
    ::kill(child, SIGKILL);
    EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2"}));
    auto has = [](std::string const& line, int signal) {
        return (std::stoull(line.substr(line.find('\t') + 1), nullptr, 16) >> (signal - 1)) & 1;
    };
    ASSERT_FALSE(blocked.empty());
    EXPECT_FALSE(has(blocked, SIGUSR2)) << blocked;
    EXPECT_FALSE(has(ignored, SIGWINCH)) << ignored;
    EXPECT_EQ(status(), "good:");
    // Killed, it is reaped by the engine, not left a zombie.
    EXPECT_TRUE(host->settle_until([&] { return count_children("sleep", false) == 0; }, 6000));
}

TEST_F(exec_handler, fifty_starts_in_one_pass_give_one_status_each_and_no_zombies) {
    fs::create_directory(dir / "many");
    for (int n = 0; n < 50; ++n) {
        std::string const command =
            n % 2 ? "touch " + in_dir("many") + "/f" + std::to_string(n) : "tollary-missing-" + std::to_string(n);
        trevo::node element = host->insert("/show", exec_element(command));
        host->with_document([&](trevo::node) { item(host->engine(), element, host->at(host->now() + 1)).schedule(); });
    }
    auto errors = [&] {
        std::size_t lines = 0;
        for (int n = 0; n < 50; n += 2)
            lines += host->log_count("Error running command 'tollary-missing-" + std::to_string(n) + "'\n");
        return lines;
    };
    ASSERT_TRUE(run_until([&] { return files_in(dir / "many").size() == 25 && errors() == 25; }))
        << files_in(dir / "many").size() << " files, " << errors() << " errors";
    for (int n = 0; n < 50; n += 2)
        EXPECT_EQ(host->log_count("Error running command 'tollary-missing-" + std::to_string(n) + "'\n"), 1u) << n;
    EXPECT_TRUE(host->settle_until([&] { return count_children("touch", false) == 0; }, 6000))
        << count_children("touch", true) << " zombies";
}

} // namespace
} // namespace tollary::schedule::testing
