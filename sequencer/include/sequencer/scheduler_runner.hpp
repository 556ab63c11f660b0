#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/watchdog.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/os/file_lock.hpp"
#include "kerrow/time/time.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document.hpp"

namespace tollary::crashtrail {
class crashtrail_server_process;
}

namespace tollary::schedule {

class background_persister;

// The document file (or one of its ".1" and ".2" copies) is there but none
// of them could be read. The runner refuses to go on, so that nothing
// writes over the user's document.
class document_unreadable_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the program drives the engine through. It owns the event loop, the
// watchdog, the document read from the XML file, the background persister
// and the engine, and runs the start-up and shut-down in a fixed order:
// construct, the setters, initialize, run (until stopped), exit.
//
// initialize, run and exit run on the engine thread (the program's main
// thread, which lives as long as the process); stop and is_running may be
// called from any thread at any time.
class scheduler_runner {
public:
    // Reads nothing and starts nothing yet. The event loop logs to the
    // sub-logger "asyncore".
    scheduler_runner(std::string xml_file, std::string data_directory, std::shared_ptr<kerrow::line_logger> logger);
    // An engine still held is destroyed without writing the document; a
    // running crash-report companion is ended.
    ~scheduler_runner();
    scheduler_runner(scheduler_runner const&) = delete;
    scheduler_runner& operator=(scheduler_runner const&) = delete;

    // Settings for initialize (later calls reach neither tree nor engine).
    void enable_persisting(bool on) { persisting_ = on; }
    void set_pre_schedule(float seconds) { pre_schedule_ = seconds; }
    void set_rounds_without_sleep(unsigned rounds) { rounds_without_sleep_ = rounds; }
    // "debugbreak", "log", "null" or "assert"; anything else falls back to
    // "assert" with a warning.
    void set_deprecation(std::string mode) { deprecation_ = std::move(mode); }
    void set_watchdog(std::shared_ptr<kerrow::watchdog_impl> watchdog) { watchdog_ = std::move(watchdog); }
    void set_http_client_timeout(kerrow::time timeout) { http_client_timeout_ = timeout; }
    void set_http_client_timeout(kerrow::timedelta timeout) {
        http_client_timeout_ = kerrow::time::from_nanoseconds(timeout.count());
    }
    // The crash-report companion's program (an absolute path; the file
    // beside the running executable by default).
    void set_crashtrail_server_program(std::filesystem::path program) { crashtrail_program_ = std::move(program); }
    // Whether the companion's standard output is the console's (true by
    // default); a server without a console log gives it none.
    void set_crashtrail_server_console(bool console) { crashtrail_console_ = console; }
    // Where the engine finds its plug-ins (tests); empty: the folder
    // `plugin` beside the executable.
    void set_plugin_directory(std::filesystem::path folder) { plugin_directory_ = std::move(folder); }

    // True from the end of initialize (the engine exists) until exit has
    // destroyed the engine.
    bool is_running() const;

    // When persisting, takes the document's lock first (an exclusive flock
    // on "<document>.lock", held until exit): a process that cannot take it
    // runs without writing the document or its copies, and says so at level
    // 20 with the holder's process id. Reads the document (falling back to
    // its ".1" and ".2" copies), attaches the persister when persisting and
    // builds the engine. A
    // missing document (no file, no copy) gives an empty document, with the
    // reason on the standard error stream. document_unreadable_error when
    // the file or a copy exists but none reads: nothing is started then and
    // nothing is ever written.
    void initialize();
    // First initialisation of the engine, the initial logic until the
    // queues are empty, the crash-report companion, then the main loop
    // until stop. Returns at once after a stop that came earlier.
    void run();
    // Called by run on its thread as the main loop begins (the crash-report
    // companion is up by then).
    void set_main_loop_hook(std::function<void()> hook) { main_loop_hook_ = std::move(hook); }
    // Ends run (or keeps it from starting its main loop); does not wait.
    void stop();
    // Stops the watchdog, destroys the engine and, when persisting, writes
    // the whole document to the XML file under the document lock before
    // the document is released.
    void exit();

    // For diagnostics and tests.
    trevo::document get_document() const;
    sequencer engine() const;
    std::string const& xml_file() const noexcept { return xml_file_; }
    // The event loop that the engine thread drives.
    kerrow::asyncore& event_loop() noexcept { return core_; }
    // The companion's process id, 0 when none runs.
    int crashtrail_server_pid() const noexcept;

private:
    struct document_record;

    void lock_document_file();
    void create_document();
    void create_sequencer();
    void create_crashtrail_server_process();

    kerrow::asyncore core_;
    std::shared_ptr<kerrow::watchdog_impl> watchdog_;
    std::string xml_file_;
    std::string data_directory_;
    unsigned rounds_without_sleep_ = 1000;
    float pre_schedule_ = 5.0f;
    bool persisting_ = true;
    std::unique_ptr<kerrow::exclusive_file_lock> document_lock_; // while persisting
    std::string deprecation_ = "assert";
    std::unique_ptr<document_record> record_;
    mutable std::mutex engine_mutex_; // the engine handle, between stop/is_running and exit
    sequencer engine_;
    std::shared_ptr<background_persister> persister_;
    std::shared_ptr<kerrow::line_logger> logger_;
    kerrow::time http_client_timeout_;
    std::filesystem::path crashtrail_program_;
    bool crashtrail_console_ = true;
    std::filesystem::path plugin_directory_;
    std::shared_ptr<std::atomic<bool>> stop_requested_;
    std::function<void()> main_loop_hook_;
    std::unique_ptr<crashtrail::crashtrail_server_process> companion_; // last: ended first
};

} // namespace tollary::schedule
