/*
 * Runs a scheduler runner in-process against a real document file in a temporary folder, then
 * judges it by the files left on disk, the document tree, the log and the companion process. A
 * test may first write the document, then builds a runner through the fixture, sets its options
 * before initialize, and calls exit or destroys the runner before looking at the files. The main
 * loop blocks the calling thread, so tests that enter it stop it from a second thread that watches
 * the shared in-memory log. The document tree is read and changed under a document lock.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "engine_fixture.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/os/fileutil.hpp"
#include "kerrow/testing/free_port.hpp"
#include "sequencer/deprecation_managers.hpp"
#include "sequencer/scheduler_runner.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule::testing {
namespace {

namespace fs = std::filesystem;

// A path that cannot be opened gives an empty string, the same as an empty file, so tests that
// care about the difference also ask fs::exists.
std::string read_file(fs::path const& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held. The stream closes on return, so the text is in the file before a
// runner reads it.
void write_file(fs::path const& p, std::string const& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string const companion_program = TOLLARY_BIN_DIR "/scheduler-crashtrail";

// A free TCP port on 127.0.0.1 for the companion, so that tests running at
// the same time do not meet.
std::string free_port() { return std::to_string(kerrow::testing::free_port()); }

// Holds one runner and the folder it works in. Tests in the same process reuse the same folder
// name, which is why the constructor clears it first.
class runner_test : public ::testing::Test {
protected:
    runner_test() {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir = fs::temp_directory_path() / ("runner_test_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = (dir / "doc.xml").string();
        logger = std::make_shared<kerrow::line_logger>("", 100);
        logger->set_log_target(log);
    }
    ~runner_test() override {
        // The runner goes first, while its document and lock file still have their folder. Left to
        // the member destructors, it would outlive the folder.
        runner.reset();
        fs::remove_all(dir);
    }

    // A second call destroys the runner from the first, so references handed out earlier must not
    // be used afterwards. Options have to be set on the returned runner.
    scheduler_runner& make_runner() {
        runner = std::make_unique<scheduler_runner>(file, dir.string(), logger);
        // Points at a file that does not exist, so no companion starts unless a test names a real
        // program.
        runner->set_crashtrail_server_program(dir / "no-such-program");
        return *runner;
    }
    // The text of an entry of the runner's document.
    std::string text_at(std::string const& path) {
        // An entry that is there but has no text gives "", while an absent one gives "(missing)",
        // so a test can tell the two apart. The text is copied out while the lock is still held.
        trevo::document doc = runner->get_document();
        trevo::document_lock lock(doc);
        trevo::node n = trevo::treeutil::get_entry(doc.as_node(), path);
        return n ? trevo::treeutil::simple_flatten(n) : "(missing)";
    }
    // Runs the runner on this thread until `line` was logged, then stops it
    // from another thread.
    void run_until_logged(std::string const& line) {
        // The wait has no time limit, so the line must be one that run is certain to log in the
        // test's setup.
        std::thread stopper([&] {
            while (!log->contains(line)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            runner->stop();
        });
        runner->run();
        // The thread refers to the caller's line, so it has to finish before this method returns.
        stopper.join();
    }

    fs::path dir;
    std::string file;
    // Created before the constructor body runs, which hands it to the logger. Tests read through
    // this pointer what the runner logs.
    std::shared_ptr<kerrow::memory_log_target> log = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger;
    std::unique_ptr<scheduler_runner> runner;
};

TEST_F(runner_test, without_a_document_it_starts_empty_and_writes_one_at_exit) {
    scheduler_runner& r = make_runner();
    EXPECT_FALSE(r.is_running());
    // Capturing starts right before initialize because the comparison below is exact and any other
    // error output would break it.
    captured_output out;
    r.initialize();
    EXPECT_EQ(out.err(), "Failed to read XML document " + file + "\n");
    EXPECT_TRUE(r.is_running());
    EXPECT_EQ(text_at("/scheduler/filename"), file);
    EXPECT_EQ(text_at("/scheduler/pre_schedule"), "5");
    EXPECT_EQ(text_at("/scheduler/hostname"), kerrow::hostname());
    r.exit();
    EXPECT_FALSE(r.is_running());
    // After exit the runner no longer gives out a document, so text_at cannot be used from here
    // on; the file is what remains to check.
    EXPECT_FALSE(r.get_document());
    std::string const written = read_file(file);
    EXPECT_NE(written.find("<entry name=\"filename\">" + file + "</entry>"), std::string::npos) << written;
}

// A setting in seconds and the text it must have in the document, for example 0.25f and "0.25",
// with no trailing zeros.
struct pre_schedule_case {
    float seconds;
    char const* text;
};

class pre_schedule_text : public runner_test, public ::testing::WithParamInterface<pre_schedule_case> {};

TEST_P(pre_schedule_text, is_written_in_its_shortest_form) {
    scheduler_runner& r = make_runner();
    r.enable_persisting(false);
    r.set_pre_schedule(GetParam().seconds);
    // With no document on disk, initialize prints an error; capturing it keeps it out of the test
    // output.
    captured_output out;
    r.initialize();
    EXPECT_EQ(text_at("/scheduler/pre_schedule"), GetParam().text);
    r.exit();
}

// These values are exact in binary floating point, so the expected texts do not depend on
// rounding.
INSTANTIATE_TEST_SUITE_P(values, pre_schedule_text,
                         ::testing::Values(pre_schedule_case{5.0f, "5"}, pre_schedule_case{0.25f, "0.25"},
                                           pre_schedule_case{0.0f, "0"}, pre_schedule_case{12.5f, "12.5"}));

// A document that is there but cannot be read must survive: the runner
// refuses to start, and nothing is written over it or its copies.
struct unreadable_case {
    // Becomes part of the test's name, so it must be unique in the list and made of letters,
    // digits and underscores.
    char const* label;
    char const* content; // nullptr: a folder stands where the file should be
    bool older_copy;     // a broken ".1" beside it
};

class unreadable_document : public runner_test, public ::testing::WithParamInterface<unreadable_case> {};

TEST_P(unreadable_document, stops_the_start_and_is_left_untouched) {
    auto const& c = GetParam();
    // An empty string is not null: the case "empty" writes a file of zero bytes, and a null
    // pointer alone makes the folder.
    if (c.content)
        write_file(file, c.content);
    else
        fs::create_directory(file);
    if (c.older_copy) write_file(file + ".1", "<entry><cut");
    auto const before = c.content ? read_file(file) : std::string();

    scheduler_runner& r = make_runner();
    try {
        r.initialize();
        // FAIL returns from the test, so a runner that starts by mistake is not examined further.
        FAIL() << "started";
    } catch (document_unreadable_error const& e) {
        std::string const text = e.what();
        EXPECT_NE(text.find("Failed to read XML document " + file), std::string::npos) << text;
        EXPECT_NE(text.find("Not starting"), std::string::npos) << text;
    }
    EXPECT_FALSE(r.is_running());
    // Exit and destruction are both moments at which a runner could still write, so the files are
    // compared after both, even though the start failed.
    r.exit();
    runner.reset();
    if (c.content) {
        EXPECT_EQ(read_file(file), before);
    }
    // Works in both directions: a copy that was there must not vanish, and none may appear where
    // there was none.
    EXPECT_EQ(fs::exists(file + ".1"), c.older_copy);
    if (c.older_copy) {
        EXPECT_EQ(read_file(file + ".1"), "<entry><cut");
    }
    EXPECT_FALSE(fs::exists(file + ".2"));
    EXPECT_FALSE(fs::exists(file + ".part"));
}

INSTANTIATE_TEST_SUITE_P(cases, unreadable_document,
                         ::testing::Values(unreadable_case{"malformed", "<entry><scheduler></entry>", false},
                                           unreadable_case{"empty", "", false},
                                           unreadable_case{"not_xml", "\x01\x02 binary", false},
                                           unreadable_case{"a_folder", nullptr, false},
                                           unreadable_case{"with_a_broken_copy", "<entry", true}),
                         [](auto const& info) { return std::string(info.param.label); });

// The main file has no init element and the copy has one. Reading "" instead of "(missing)" for it
// therefore proves that the tree came from the copy.
TEST_F(runner_test, a_broken_document_with_a_good_copy_starts_on_the_copy) {
    write_file(file, "<entry><cut");
    write_file(file + ".1", "<entry><logic><init/></logic></entry>");
    scheduler_runner& r = make_runner();
    r.enable_persisting(false);
    r.initialize();
    EXPECT_EQ(text_at("/logic/init"), "");
    EXPECT_TRUE(r.is_running());
    r.exit();
}

TEST_F(runner_test, without_persisting_exit_writes_nothing) {
    write_file(file, "<entry><logic/></entry>");
    scheduler_runner& r = make_runner();
    r.enable_persisting(false);
    r.initialize();
    // An explicit request must have no effect either, not just the write at exit.
    r.engine().persist("/", file); // the engine has no persister
    r.exit();
    EXPECT_EQ(read_file(file), "<entry><logic/></entry>");
    EXPECT_FALSE(fs::exists(file + ".1"));
    EXPECT_FALSE(log->contains("Persisting document"));
}

// Another holder of the document's lock (here an open description of the
// lock file, as another scheduler holds it): this runner reads the
// document but writes neither it nor its copies, and says who holds it.
TEST_F(runner_test, a_document_locked_elsewhere_is_never_written) {
    write_file(file, "<entry><logic/></entry>");
    // A flock lock belongs to the open file description, so this one conflicts with the runner's
    // own even inside one process. That is also why the message below names this process's id as
    // the holder.
    kerrow::exclusive_file_lock other(file + ".lock");
    // Without the lock the rest would prove nothing, so the test ends here if it cannot be taken.
    ASSERT_TRUE(other.try_lock());
    scheduler_runner& r = make_runner();
    r.initialize();
    EXPECT_TRUE(log->contains("The document " + file + " is not written back by this process: it is in use by "
                              "process " + std::to_string(::getpid()) + " (lock file " + file + ".lock).\n"))
        << log->text();
    trevo::document doc = r.get_document();
    {
        trevo::document_lock lock(doc);
        // Gives the tree a value the file lacks, so that a write by this runner would show in the
        // comparison below.
        set_string(doc.as_node(), "/logic/value", "stale");
        r.engine().persist("/", file);
    }
    r.exit();
    EXPECT_EQ(read_file(file), "<entry><logic/></entry>");
    for (char const* copy : {".1", ".2", ".part"}) EXPECT_FALSE(fs::exists(file + copy)) << copy;

    // Once it is free, the next runner holds it and writes.
    other.unlock();
    // Replaces the first runner, so r and its document are finished with at this point.
    scheduler_runner& next = make_runner();
    next.initialize();
    EXPECT_EQ(kerrow::flock_holder(file + ".lock"), ::getpid());
    next.exit();
    // The copy beside the document is the sign that this runner did write, since the blocked one
    // left none.
    EXPECT_TRUE(fs::exists(file + ".1"));
    EXPECT_FALSE(kerrow::flock_holder(file + ".lock")) << "released at exit";
}

TEST_F(runner_test, exit_writes_the_tree_as_it_stands_then_even_with_persists_pending) {
    write_file(file, "<entry><logic/></entry>");
    scheduler_runner& r = make_runner();
    r.initialize();
    trevo::document doc = r.get_document();
    {
        // Both changes and the request between them happen under one hold of the lock, so no other
        // holder of it can see the tree halfway.
        trevo::document_lock lock(doc);
        set_string(doc.as_node(), "/logic/value", "early");
        r.engine().persist("/", file);
        set_string(doc.as_node(), "/logic/value", "late");
    }
    r.exit();
    std::string const written = read_file(file);
    EXPECT_NE(written.find(">late<"), std::string::npos) << written;
    // The copy may hold the original text or "early". Finding "late" in it would mean the final
    // tree had been written more than once.
    EXPECT_EQ(read_file(file + ".1").find(">late<"), std::string::npos);
    EXPECT_TRUE(log->contains("Persisting document\n"));
}

TEST_F(runner_test, a_mode_it_does_not_know_falls_back_to_assert) {
    scheduler_runner& r = make_runner();
    r.enable_persisting(false);
    r.set_deprecation("Log");
    r.initialize();
    auto manager = r.engine().get_deprecation_manager();
    // The next check dereferences the manager, so a null one has to end the test first.
    ASSERT_TRUE(manager);
    // Compares the exact dynamic type, so a class derived from the default one would not pass.
    EXPECT_EQ(typeid(*manager), typeid(deprecation_manager_default_impl));
    EXPECT_TRUE(log->contains("Invalid deprecation parameter: Log. Falling back to 'assert'\n"));
    r.exit();
}

TEST_F(runner_test, a_stop_before_run_keeps_run_from_starting) {
    scheduler_runner& r = make_runner();
    r.enable_persisting(false);
    r.initialize();
    r.stop();
    // Runs on this thread with nobody to stop it later: if the earlier stop were forgotten, this
    // call would not return.
    r.run();
    EXPECT_FALSE(log->contains("Running sequencer"));
    r.exit();
}

TEST_F(runner_test, run_starts_the_companion_with_the_port_setting_and_stop_ends_the_main_loop) {
    std::string const port = free_port();
    write_file(file, "<entry><scheduler><crashtrail_server_port>" + port +
                         "</crashtrail_server_port></scheduler></entry>");
    scheduler_runner& r = make_runner();
    // Overrides the missing program set by make_runner, so a real process is started.
    r.set_crashtrail_server_program(companion_program);
    r.initialize();
    run_until_logged("Running sequencer\n");
    int const pid = r.crashtrail_server_pid();
    ASSERT_GT(pid, 0) << log->text();
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(pid)));
    // The companion runs the program with the port and this process's id
    // (its arguments show once exec has set them up).
    std::string cmdline;
    // Waits at most about ten seconds, 1000 rounds of 10 ms, and leaves as soon as there is any
    // text.
    for (int i = 0; i < 1000 && cmdline.empty(); ++i) {
        cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
        if (cmdline.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The kernel ends each argument with a zero byte, the last one included. Program, port and id
    // thus become "program port id " with a space at the end, which the expected text has too.
    for (char& ch : cmdline)
        if (ch == '\0') ch = ' ';
    EXPECT_EQ(cmdline, companion_program + " " + port + " " + std::to_string(::getpid()) + " ");
    EXPECT_FALSE(log->contains("Fallback to default crashtrail_server_port"));
    EXPECT_EQ(text_at("/scheduler/crashtrail_server_port"), port);
    r.exit();
    runner.reset(); // ends the companion
    // A child that has ended but was not waited for keeps its entry in /proc, so this also checks
    // that the runner collects it.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST_F(runner_test, run_loads_the_plugins_and_runs_the_initial_logic_before_the_main_loop) {
    write_file(file, "<entry><scheduler><crashtrail_server_port>" + free_port() +
                         "</crashtrail_server_port></scheduler>"
                         "<logic><entry name=\"init\"><testplug name=\"first\"/></entry></logic></entry>");
    scheduler_runner& r = make_runner();
    r.enable_persisting(false);
    r.set_plugin_directory(TOLLARY_BIN_DIR "/test-plugin");
    r.initialize();
    // Written by the stopper thread and read after join, so it needs no lock of its own.
    std::string at_main_loop;
    std::thread stopper([&] {
        while (!log->contains("Running sequencer\n")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        trevo::document doc = r.get_document();
        trevo::document_lock lock(doc);
        trevo::node first = trevo::treeutil::get_entry(doc.as_node(), "/logic/init/first");
        // Joins three flags into one text, so "111" means that pre, run and post had each been set
        // to 1 by the time the main loop was logged.
        at_main_loop = first ? first->get_attribute("pre") + first->get_attribute("run") + first->get_attribute("post")
                             : "(missing)";
        r.stop();
    });
    r.run();
    stopper.join();
    EXPECT_EQ(at_main_loop, "111");
    trevo::document doc = r.get_document();
    {
        trevo::document_lock lock(doc);
        trevo::node journal = trevo::treeutil::get_entry(doc.as_node(), "/testplug");
        ASSERT_TRUE(journal);
        EXPECT_EQ(journal->get_attribute("created"), "1");
        EXPECT_EQ(journal->get_attribute("initialized"), "1");
    }
    r.exit();
}

// A port setting that cannot be used. An absent entry also leads to the fallback, but without the
// message about an invalid value.
struct port_case {
    char const* label;
    char const* setting; // nullptr: no entry
    bool invalid_logged;
};

class port_setting : public runner_test, public ::testing::WithParamInterface<port_case> {};

// The cases sit at the edges of the range: 0 and -1 lie below the first usable port, and 65536 is
// one above the highest, 65535.
TEST_P(port_setting, an_unusable_port_becomes_8596_in_the_document) {
    auto const& c = GetParam();
    std::string doc = "<entry><scheduler>";
    if (c.setting) doc += "<crashtrail_server_port>" + std::string(c.setting) + "</crashtrail_server_port>";
    write_file(file, doc + "</scheduler></entry>");
    scheduler_runner& r = make_runner(); // with a program that is missing
    r.enable_persisting(false);
    r.initialize();
    run_until_logged("Running sequencer\n");
    EXPECT_EQ(text_at("/scheduler/crashtrail_server_port"), "8596");
    EXPECT_TRUE(log->contains("Fallback to default crashtrail_server_port: 8596.\n"));
    EXPECT_EQ(log->contains("Invalid crashtrail_server_port configuration: "), c.invalid_logged) << log->text();
    if (c.invalid_logged) {
        EXPECT_TRUE(log->contains("Invalid crashtrail_server_port configuration: " + std::string(c.setting) + ".\n"));
    }
    EXPECT_TRUE(log->contains("Cannot create the crashtrail_server process!\n"));
    // A companion that cannot be created does not keep run from reaching the main loop; it leaves
    // the process id at 0.
    EXPECT_EQ(r.crashtrail_server_pid(), 0);
    r.exit();
}

INSTANTIATE_TEST_SUITE_P(settings, port_setting,
                         ::testing::Values(port_case{"missing", nullptr, false}, port_case{"text", "abc", true},
                                           port_case{"zero", "0", true}, port_case{"too_large", "65536", true},
                                           port_case{"negative", "-1", true}),
                         [](auto const& info) { return std::string(info.param.label); });

// Persisting stays enabled here, so the unchanged file shows that the final write belongs to exit
// and not to the destructor.
TEST_F(runner_test, a_runner_destroyed_without_exit_writes_no_final_copy) {
    write_file(file, "<entry><logic/></entry>");
    scheduler_runner& r = make_runner();
    r.initialize();
    runner.reset();
    EXPECT_EQ(read_file(file), "<entry><logic/></entry>");
}

} // namespace
} // namespace tollary::schedule::testing
