// Loading plug-in modules: what loads, what is refused and with which
// words, and what a reset does to the instances.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "sequencer/item.hpp"
#include "sequencer/plugin.hpp"
#include "sequencer/sequencer_impl.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

namespace fs = std::filesystem;

// A folder of its own for one test, removed afterwards.
class temp_folder {
public:
    // mkdtemp writes the final name over the six X's, so it needs a writable string and not a
    // literal. The name is unique, which keeps tests running side by side out of each other's
    // folders.
    temp_folder() {
        std::string pattern = (fs::temp_directory_path() / "plugins-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~temp_folder() {
        // The overload taking an error code reports a failed removal there instead of throwing,
        // which in a destructor would end the program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A file that no loader accepts.
    fs::path junk(std::string const& name) const {
        // The stream is a temporary that closes at the end of this statement, so the text is in
        // the file before the path is returned.
        std::ofstream(path_ / name) << "not a shared library\n";
        return path_ / name;
    }
    fs::path const& path() const { return path_; }

private:
    fs::path path_;
};

// What the loader itself says about a file it refuses.
std::string dlopen_refusal(fs::path const& file) {
    // Drops an error left over from earlier calls, so that the text read below belongs to this
    // dlopen.
    dlerror();
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    EXPECT_EQ(h, nullptr);
    // dlerror hands out its text once and then forgets it, so the result is kept instead of asking
    // twice.
    char const* why = dlerror();
    return why ? why : "";
}

TEST(plugin_loading, only_names_ending_in_qpx_are_plugins) {
    temp_folder dir;
    // Two of these pass. "b.QPX" fails on its case, "c.qpx.bak" on its ending and "qpx" for want
    // of the dot.
    for (char const* name : {"a.qpx", "b.QPX", "c.qpx.bak", "qpx", "d-e.qpx"}) dir.junk(name);
    fs::create_directory(dir.path() / "sub.qpx.d");
    std::vector<fs::path> paths = plugin_paths(dir.path());
    // A directory is listed in no particular order, so the paths are sorted before they are
    // compared.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<fs::path>{dir.path() / "a.qpx", dir.path() / "d-e.qpx"}));
    // Listed once: a file added later is not seen.
    dir.junk("late.qpx");
    // Three files now end in .qpx, but the answer is still two: the first listing of a folder is
    // kept for later calls.
    EXPECT_EQ(plugin_paths(dir.path()).size(), 2u);
}

TEST(plugin_loading, short_names_end_at_the_first_dash_or_dot) {
    EXPECT_EQ(plugin_short_name("/x/avpcl-2.qpx"), "avpcl");
    // The folder has a dot of its own, so the name must be cut out of the path before the first
    // dash or dot is looked for.
    EXPECT_EQ(plugin_short_name("/x.y/gpi.qpx"), "gpi");
    // Here the dot comes before the dash and ends the name.
    EXPECT_EQ(plugin_short_name("framepulse.v1-x.qpx"), "framepulse");
}

TEST(plugin_loading, a_folder_that_cannot_be_listed_is_reported_once) {
    plugin_test_host host("<entry/>");
    fs::path const missing = host.data_directory() / "no-such-folder";
    // The arguments are read at the start, so the folder has to be set before it.
    host.args() = host.args().plugin_directory(missing);
    host.start();
    // First and last occurrence being the same means at most one, since both are npos when there
    // is none. The next check rules that case out.
    EXPECT_EQ(host.std_err().rfind("Could not load plugins: "), host.std_err().find("Could not load plugins: "));
    EXPECT_NE(host.std_err().find("Could not load plugins: "), std::string::npos);
    EXPECT_NE(host.std_err().find(missing.string()), std::string::npos);
}

TEST(plugin_loading, a_module_without_all_three_entry_points_is_refused_for_good) {
    plugin_test_host host("<entry/>", {"testplug_noexport"});
    host.start();
    std::string const file = host.plugin_file("testplug_noexport").string();
    EXPECT_EQ(host.std_err(), "Couldn't load plugin " + file + ": Not a plugin: " + file + "\n");
    EXPECT_NE(host.std_log().find("load testplug_noexport.qpx\n"), std::string::npos);
    // create_plugin was never called.
    EXPECT_FALSE(host.exists("/scheduler/noexport"));

    // Empties the captured text, so the comparison below sees what the second initialisation wrote
    // and nothing else.
    host.clear_std_streams();
    host.engine().reset();
    host.settle();
    // The refusal outlives the reset: the second attempt gives the remembered failure as its
    // reason, no longer the file name.
    EXPECT_EQ(host.std_err(), "Couldn't load plugin " + file + ": Not a plugin: Loading already failed\n");
    EXPECT_THROW(load_plugin(file), not_a_plugin);
}

TEST(plugin_loading, a_file_the_loader_refuses_is_reported_with_the_loader_text) {
    temp_folder dir;
    fs::path const junk = dir.junk("broken.qpx");
    plugin_test_host host("<entry/>", {junk.string()});
    host.start();
    // The message names the file as the host knows it, so the path is asked of the host instead of
    // reusing junk.
    fs::path const file = host.plugin_file(junk.string());
    EXPECT_EQ(host.std_err(),
              "Couldn't load plugin " + file.string() + ": Couldn't open dynamic library: " + dlopen_refusal(file) + "\n");
    // Without this, the comparison above would also hold if the loader had given no reason at all.
    EXPECT_NE(dlopen_refusal(file), "");
    EXPECT_TRUE(host.engine().impl().plugins().empty());
}

// Plug-ins whose load failure means a missing card driver.
struct driver_case {
    char const* file;
    bool verbose;
    // The lines expected, each ending in a line break. Null when verbose is false, where it isn't
    // read.
    char const* std_log;
};

class driver_notes : public ::testing::TestWithParam<driver_case> {};

TEST_P(driver_notes, are_notes_on_the_log_and_nothing_on_standard_error) {
    temp_folder dir;
    fs::path const junk = dir.junk(GetParam().file);
    // The file is as unloadable as broken.qpx in the test before; its name alone turns the error
    // into a note.
    plugin_test_host host("<entry/>", {junk.string()});
    host.args() = host.args().be_verbose(GetParam().verbose);
    host.start();
    EXPECT_EQ(host.std_err(), "");
    // Other threads write their lines there too.
    std::string const log = host.std_log();
    if (GetParam().verbose) {
        // Each line in its order; another thread's line (the queue status
        // logger's first) may come between them.
        std::string const expected = GetParam().std_log;
        // from is where the search of the log goes on, just behind the last line found. That is
        // what checks the order.
        std::size_t from = 0;
        for (std::size_t at = 0; at < expected.size();) {
            // Each line is taken with its line break: "load gpi.qpx" has 12 characters, so end is
            // 12, the line has 13 and the next starts at 13. The expected text must end in a line
            // break, as npos + 1 is 0 and the loop would start over for ever.
            std::size_t const end = expected.find('\n', at);
            std::string const line = expected.substr(at, end - at + 1);
            at = end + 1;
            // The empty line at the end would match any line break in the log and prove nothing.
            if (line == "\n") continue;
            std::size_t const found = log.find(line, from);
            EXPECT_NE(found, std::string::npos) << line << " in:\n" << log;
            // A missing line leaves from where it was, so the lines after it are still checked by
            // themselves.
            if (found != std::string::npos) from = found + line.size();
        }
    } else {
        // Without verbose even the load line is left out, not only the notes.
        EXPECT_EQ(log.find("NOTE "), std::string::npos) << log;
        EXPECT_EQ(log.find("load "), std::string::npos) << log;
    }
}

// "avpcl-2.qpx" shows that the note uses the short name, "avpcl", while the load line keeps the
// full file name. The last case repeats the first file without verbose.
INSTANTIATE_TEST_SUITE_P(
    cases, driver_notes,
    ::testing::Values(
        driver_case{"gpi.qpx", true,
                    "load gpi.qpx\nNOTE SeaLevel GPI drivers not installed.\nNOTE gpi plugin will not be active.\n\n"},
        driver_case{"avpcl-2.qpx", true,
                    "load avpcl-2.qpx\nNOTE A+V PCL Time code reader card drivers not installed.\n"
                    "NOTE avpcl plugin will not be active.\n\n"},
        driver_case{"framepulse.qpx", true,
                    "load framepulse.qpx\nNOTE A+V PCL Time code reader card drivers not installed.\n"
                    "NOTE framepulse plugin will not be active.\n\n"},
        driver_case{"gpi.qpx", false, nullptr}));

TEST(plugin_loading, factories_of_a_create_plugin_that_throws_are_taken_back) {
    plugin_test_host host("<entry/>", {"testplug_throwing", "testplug"});
    host.start();
    std::string const file = host.plugin_file("testplug_throwing").string();
    std::string const refusal = "Couldn't load plugin " + file + ": create_plugin gave up\n";
    EXPECT_EQ(host.std_err(), refusal);
    sequencer_impl& e = host.engine().impl();
    EXPECT_FALSE(e.actor_type_exists("throwing"));
    EXPECT_FALSE(e.filter_type_exists("throwing_filter"));
    EXPECT_FALSE(e.iterator_type_exists("throwing_iterator"));
    // The other plug-in is untouched.
    EXPECT_TRUE(e.actor_type_exists("testplug"));
    // A plug-in whose create_plugin threw is not in the list, so the one counted is testplug.
    EXPECT_EQ(e.plugins().size(), 1u);

    // The library stays loaded and is asked again at the next initialisation.
    host.clear_std_streams();
    host.engine().reset();
    host.settle();
    // The same text as the first time shows that create_plugin was called again. A module without
    // its entry points gets "Loading already failed" here instead.
    EXPECT_EQ(host.std_err(), refusal);
    EXPECT_TRUE(e.actor_type_exists("testplug"));
}

TEST(plugin_loading, a_library_is_loaded_once_and_created_at_every_initialisation) {
    plugin_test_host host("<entry/>", {"testplug"});
    host.start();
    fs::path const file = host.plugin_file("testplug");
    // Asking twice for the same file gives the same library, so the host's own loading at the
    // start is not disturbed.
    EXPECT_EQ(load_plugin(file), load_plugin(file));
    EXPECT_EQ(host.attribute("/testplug", "created"), "1");

    // Two resets in a row destroy only what was created in between.
    host.engine().reset();
    // No pass comes between the two resets, so there is nothing new to destroy and the count stays
    // at 1.
    host.engine().reset();
    EXPECT_EQ(host.attribute("/testplug", "destroyed"), "1");
    EXPECT_TRUE(host.engine().impl().plugins().empty());
    host.settle();
    EXPECT_EQ(host.attribute("/testplug", "created"), "2");
    EXPECT_EQ(host.attribute("/testplug", "initialized"), "2");
    EXPECT_EQ(host.engine().impl().plugins().size(), 1u);
}

TEST(plugin_loading, plugins_are_destroyed_before_the_queues_are_emptied) {
    plugin_test_host host(R"(<entry><show><testplug name="cue"/></show></entry>)", {"testplug"});
    host.start();
    // The item is handed out to the test, so that it can still be asked about its queue after the
    // reset.
    item cue = host.with_document([&](trevo::node const& root) {
        item i(host.engine(), trevo::treeutil::get_entry(root, "/show/cue"), host.at(60));
        i.schedule();
        return i;
    });
    host.engine().reset();
    // The plug-in notes this while it is being destroyed: the cue planned for 60 s was still
    // queued then. The next check shows that it has left its queue by the time reset returns.
    EXPECT_EQ(host.attribute("/testplug", "queued_at_destroy"), "1");
    EXPECT_FALSE(cue.in_queue());
}

TEST(plugin_loading, without_plugin_initialisation_only_create_plugin_runs) {
    plugin_test_host host("<entry/>", {"testplug"});
    // Has to come before the start, which is when plug-ins are created and initialised.
    host.args() = host.args().initialize_plugins(false);
    host.start();
    EXPECT_EQ(host.attribute("/testplug", "created"), "1");
    EXPECT_EQ(host.attribute("/testplug", "initialized"), "");
    // The implicit entry of the plug-in was skipped too: no actor yet.
    EXPECT_EQ(host.engine().impl().actor_cache().count("testplug"), 0u);
}

TEST(plugin_loading, a_failing_factory_prints_the_fail_text_and_makes_no_actor) {
    plugin_test_host host(
        R"(<entry><scheduler><handler name="testplug" type="testplug" fail_construction="yes"/></scheduler></entry>)",
        {"testplug"});
    host.start();
    EXPECT_EQ(host.std_err(),
              "FAIL tollary::schedule::testplug::testplug_actor could not create handler:\n"
              "     told to fail by /scheduler/testplug\n"
              // initialize_plugin's lookup and the handler entry's.
              "FAIL tollary::schedule::testplug::testplug_actor could not create handler:\n"
              "     told to fail by /scheduler/testplug\n");
    EXPECT_TRUE(host.log_contains("No plugin of type 'testplug'.  Handler setting /scheduler/testplug was ignored.\n"));
    // The failure leaves nothing in the cache, so the second lookup calls the factory again; that
    // is why the text above appears twice.
    EXPECT_EQ(host.engine().impl().actor_cache().count("testplug"), 0u);
    // The entry written by the operator stays as it was.
    EXPECT_EQ(host.attribute("/scheduler/testplug", "implicit"), "");
}

} // namespace
} // namespace tollary::schedule::testing
