#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kerrow/async/watchdog.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/time/time.hpp"
#include "scheduler/command_line.hpp"
#include "scheduler/single_instance.hpp"

namespace tollary {

// Exit codes of the scheduler.
enum exit_code : unsigned {
    exit_normal = 0,           // a normal end, and after the help text
    exit_another_instance = 1, // another scheduler holds the single-instance lock
    exit_bad_command_line = 2, // the parser refused the command line
    exit_start_failed = 3,     // no log file could be written (the data directory named cannot be made or
                               // written), or the log writer could not start
    exit_engine_failed = 4,    // the document could not be read, or the engine failed to start or run
};

// The scheduler's start-up up to the engine runner: command line and help,
// value checks, working directory (service mode only), data directory,
// logging, watchdog, buffered log writer, PATH clean-up, document file name
// and single instance. The mode that runs the engine reads the settings for
// the runner from here.
class application_impl {
public:
    application_impl();
    // With other lock files than the system's (for tests).
    explicit application_impl(std::vector<std::filesystem::path> lock_files);
    // Flushes the logger, stops the watchdog (when the runner has not) and
    // gives the standard streams back; releases the single-instance lock.
    ~application_impl();
    application_impl(application_impl const&) = delete;
    application_impl& operator=(application_impl const&) = delete;

    // Runs the start-up. Returns the exit code when the program must end
    // now (help shown, bad command line, an unusable data directory, no log
    // file, another instance);
    // empty when the runner may be made.
    std::optional<unsigned> start(int argc, char const* const* argv);

    // The program's logger, for the runner and every mode; until logging is
    // set up it keeps what is logged and hands it to the log targets then.
    std::shared_ptr<kerrow::line_logger> const& logger() const { return logger_; }
    command_line const& options() const { return options_; }
    // The document file: the one named, else "default.xml" in the data directory.
    std::string const& xml_file() const { return xml_file_; }
    std::filesystem::path const& data_directory() const { return data_directory_; }
    // Shared by the log writer and the runner, which stops it on exit.
    std::shared_ptr<kerrow::watchdog_impl> const& watchdog() const { return watchdog_; }

    bool persisting() const { return !options_.no_persist; }
    float pre_schedule() const { return options_.pre_schedule; }
    unsigned rounds_without_sleep() const { return static_cast<unsigned>(options_.rounds_without_sleep); }
    std::string const& deprecation() const { return options_.deprecation; }
    kerrow::timedelta http_client_timeout() const { return kerrow::timedelta::seconds(options_.http_client_timeout); }
    bool service() const { return options_.service; }
    // The log goes to the console (neither --quiet nor --service).
    bool console_log() const { return !(options_.service || options_.quiet); }
    bool force_multiple() const { return options_.force_multiple; }

    // The start banner: " Tollary", "    <<< ", the mode text, " >>>".
    void print_mode_header(std::string_view mode) const;

private:
    void set_working_directory();
    // The folder named by --data-directory (made when missing), else the
    // user's application-data folder. Empty, or why the named folder
    // cannot be used.
    std::string choose_data_directory();
    void hand_over_early_messages(kerrow::log_message_stream_base& target);

    std::shared_ptr<kerrow::memory_log_target> early_messages_;
    std::shared_ptr<kerrow::line_logger> logger_;
    command_line options_;
    std::filesystem::path data_directory_;
    std::string xml_file_;
    std::shared_ptr<kerrow::watchdog_impl> watchdog_;
    single_instance_lock instance_lock_;
    bool streams_taken_ = false;
};

} // namespace tollary
