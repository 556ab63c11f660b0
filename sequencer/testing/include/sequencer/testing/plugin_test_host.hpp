#pragma once

// The plug-in test host: a whole engine for a plug-in's tests.
//
//   plugin_test_host host(R"(<entry><logic><entry name="init">
//                               <testplug name="hello"/>
//                            </entry></logic></entry>)", {"testplug"});
//   host.start();            // plug-ins loaded, /logic/init planned 1 s ahead
//   host.run_until(2);       // the clock moves to 2 s after the start
//   EXPECT_EQ(host.attribute("/logic/init/hello", "run"), "1");
//
// The engine runs on the test's own thread, on a manual clock that only
// the host moves (from one due point to the next, so hours of schedule
// take no time), with the document given as XML, the named plug-ins of
// the build tree and nothing else. Its logger writes into memory; the
// standard error and log streams are captured while the host lives. Only
// one host may live at a time (the streams are process-wide).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/testing/captured_stream.hpp"
#include "kerrow/time/clock.hpp"
#include "sequencer/moment.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/sequencer.hpp"
#include "sequencer/synchronizer.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/node.hpp"

namespace kerrow {
class watchdog_impl;
}

namespace tollary::schedule::testing {

// Waits of the run phase move the manual clock to their target at once;
// every wait (clock reading, target) and recalibration is counted.
class stepping_synchronizer : public synchronizer {
public:
    explicit stepping_synchronizer(std::shared_ptr<kerrow::manual_clock> clock) : clock_(std::move(clock)) {}
    int wait_until(kerrow::timer& timer, kerrow::time target) override;
    void recalibrate(kerrow::timer&) override { ++recalibrations; }

    std::vector<std::pair<kerrow::time, kerrow::time>> waits;
    int recalibrations = 0;

private:
    std::shared_ptr<kerrow::manual_clock> clock_;
};

// A stream buffer that keeps what is written, safe for writers on several
// threads.
using kerrow::testing::captured_stream;

class plugin_test_host {
public:
    // `document_xml`: the whole document; its root element must be
    // `entry`; `scheduler` below it is made when missing, and so is
    // /scheduler/filename (a file in the host's temporary folder holding
    // the XML), unless the document has that entry (an empty one keeps
    // /logic/init from running). `plugins`: plug-in names, each loaded
    // from bin/plugin/NAME.qpx of the build tree, else
    // bin/test-plugin/NAME.qpx (plug-ins built for tests only); a name
    // holding "/" is a file path used as it is. No other plug-in loads.
    // std::invalid_argument for bad XML, another root or a missing plug-in.
    explicit plugin_test_host(std::string const& document_xml, std::vector<std::string> const& plugins = {});
    ~plugin_test_host();
    plugin_test_host(plugin_test_host const&) = delete;
    plugin_test_host& operator=(plugin_test_host const&) = delete;

    // -- before start() ------------------------------------------------------
    // What the engine is built from (clock, logger, plug-in folder and
    // settings element are set); adjust it before start().
    sequencer::init_args& args() noexcept { return args_; }
    // A plug-in linked into the test itself instead of loaded from its
    // module (its globals are then the test's own: piece sizes a test
    // shrinks): registered when the engine is built, initialised after the
    // loaded ones, let go of before the engine. `definition` must outlive
    // the host.
    void link_plugin(::tollary::plugin::plugin_definition const& definition) {
        linked_.push_back({&definition, nullptr});
    }

    // Builds the engine and starts it the way the main program does:
    // construction, a reset, initialisation under the document lock (the
    // plug-ins are loaded, created and initialised, the handler entries
    // made, /logic/init planned one second ahead), "\nRunning initial
    // logic.\n" on the standard log, then what is due now runs. The clock
    // stays where it is. Call once.
    void start();

    // -- running ---------------------------------------------------------------
    // Runs what is due now (tasks, items, a pending initialisation) without
    // moving the clock; a phase waiting for work off the loop is waited
    // for.
    void settle();
    // For peers on real sockets, in wall-clock time: settles every 5 ms
    // until `done` holds (false when it did not within `rounds` tries,
    // about 5 s), or until `count` (what a peer has received) stays the
    // same for 12 rounds (about 60 ms of quiet).
    bool settle_until(std::function<bool()> const& done, int rounds = 1000);
    void settle_until_quiet(std::function<std::size_t()> const& count);
    // Moves the clock to `seconds` after the start, stopping at every due
    // point on the way (an item's pre, run or post phase, a delayed task
    // of the event loop) to run the engine; everything due by then has
    // run. A time already passed only settles. A phase waiting in its
    // place (item::go_on_after: work in pieces or on the thread pool) is
    // waited for in wall-clock time, the clock standing still (settle).
    void run_until(double seconds);
    void run_for(double seconds) { run_until(now() + seconds); }
    // The same until the queues are empty and no task waits (delayed tasks
    // that are not due keep nothing running). False when that did not
    // happen within `limit_seconds` of clock time.
    bool run_until_idle(double limit_seconds = 7 * 86400.0);
    // Queues empty, no document task waiting, no phase waiting in its
    // place, initialised.
    bool idle() const;
    // Some phase waits in its place for work begun in it (off the loop,
    // in pieces).
    bool phases_wait() const;

    // -- clock -----------------------------------------------------------------
    // Seconds since the start (the manual clock began at origin()).
    double now() const;
    kerrow::time origin() const noexcept { return origin_; }
    // The moment `seconds` after the start (for items made by the test).
    moment at(double seconds) const;
    std::shared_ptr<kerrow::manual_clock> const& clock() const noexcept { return clock_; }

    // -- engine and document ----------------------------------------------------
    // Null before start().
    sequencer const& engine() const noexcept { return engine_; }
    trevo::document const& document() const noexcept { return doc_; }
    // Runs f(root element) with the document lock held and returns its
    // result; the way to read or change the tree from the test.
    template <class F>
    auto with_document(F&& f) {
        trevo::document_lock lock(doc_);
        return std::forward<F>(f)(root());
    }
    // Under the lock: the flattened text of the entry at `path` (absolute,
    // "/logic/init/x"; "" when missing), an attribute of it, whether it
    // exists, and the subtree as compact XML.
    std::string text(std::string const& path);
    std::string attribute(std::string const& path, std::string const& name);
    bool exists(std::string const& path);
    std::string xml(std::string const& path = "/");
    // Under the lock: the element made from `xml` becomes the last child of
    // the entry at `path` (created when missing); returns it.
    trevo::node insert(std::string const& path, std::string const& xml);

    // -- output ----------------------------------------------------------------
    // The engine logger's lines (level 50 unless the document's
    // /scheduler/log_level says otherwise).
    std::string log() const { return log_target_->text(); }
    bool log_contains(std::string_view needle) const { return log_target_->contains(needle); }
    std::size_t log_count(std::string_view needle) const;
    void clear_log() { log_target_->clear(); }
    std::shared_ptr<kerrow::line_logger> const& logger() const noexcept { return logger_; }
    // What went to the standard log stream (std::clog: "load" lines, notes,
    // statistics) and to standard error ("FAIL", "Couldn't load plugin").
    std::string std_log() const { return clog_.text(); }
    std::string std_err() const { return cerr_.text(); }
    void clear_std_streams();

    // The path the engine loads the plug-in of that name (or file) from.
    std::filesystem::path plugin_file(std::string const& name) const;
    // The engine's plug-in folder and writable data directory.
    std::filesystem::path const& plugin_directory() const noexcept { return plugin_dir_; }
    std::filesystem::path const& data_directory() const noexcept { return data_dir_; }

private:
    trevo::node root() const;
    // The earliest moment at which the engine has something to do.
    std::optional<kerrow::time> next_due() const;
    bool due_now() const;
    void step_to(kerrow::time limit);

    // Declared first: the streams are captured before the engine's threads
    // start and given back after they end.
    captured_stream clog_, cerr_;
    std::streambuf* old_clog_ = nullptr;
    std::streambuf* old_cerr_ = nullptr;
    std::filesystem::path temp_dir_, plugin_dir_, data_dir_;
    std::vector<std::pair<std::string, std::filesystem::path>> plugin_files_;
    std::vector<std::pair<::tollary::plugin::plugin_definition const*, void*>> linked_;
    trevo::scoped_document scope_;
    trevo::document doc_;
    std::shared_ptr<kerrow::memory_log_target> log_target_;
    std::shared_ptr<kerrow::line_logger> logger_;
    std::shared_ptr<kerrow::manual_clock> clock_;
    kerrow::time origin_;
    std::shared_ptr<kerrow::asyncore> core_;
    std::shared_ptr<kerrow::watchdog_impl> watchdog_;
    sequencer::init_args args_;
    sequencer engine_;
};

} // namespace tollary::schedule::testing
