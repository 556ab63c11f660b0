/*
 * Carries the scheduler from its command line to the point where a runner may be made, as a chain
 * of steps that either go on or return an exit code. Until the log targets exist, the logger
 * writes to a memory target; those messages are then handed to the real targets, or printed on the
 * error output when the data directory or log file fails. The order matters: the working directory
 * is set before a relative data directory is resolved, and the single-instance check comes after
 * logging, so its refusal reaches the log.
 */
#include "scheduler/application.hpp"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <system_error>

#include "kerrow/log/standard_targets.hpp"
#include "kerrow/os/application_header.hpp"
#include "kerrow/os/fileutil.hpp"
#include "scheduler/environment_changer.hpp"
#include "scheduler/logging.hpp"

#ifndef TOLLARY_VERSION
#define TOLLARY_VERSION ""
#endif

namespace tollary {

application_impl::application_impl() : application_impl(single_instance_lock::default_lock_files()) {}

application_impl::application_impl(std::vector<std::filesystem::path> lock_files)
    : early_messages_(std::make_shared<kerrow::memory_log_target>()),
      logger_(std::make_shared<kerrow::line_logger>(std::string(), 50, kerrow::get_system_timer())),
      instance_lock_(std::move(lock_files)) {
    logger_->set_log_target(early_messages_);
}

// The logger is flushed while the watchdog still runs. Members go after this body, so the instance
// lock is released only once the flush is done.
application_impl::~application_impl() {
    logger_->flush();
    if (watchdog_) watchdog_->stop();
    if (streams_taken_) kerrow::line_logger::restore_standard_streams();
}

std::optional<unsigned> application_impl::start(int argc, char const* const* argv) {
    std::string const program = argc > 0 && argv[0] ? argv[0] : "scheduler";
    try {
        options_ = parse_command_line(argc, argv);
    } catch (command_line_error const& e) {
        std::cerr << program << ": " << e.what() << "\nTry '" << program << " --help' for the options.\n";
        return exit_bad_command_line;
    }
    // Help ends here, before a folder, log file or lock is touched. It also precedes
    // set_working_directory, because product_version reads "info.ini" from the current directory.
    if (options_.help) {
        std::cout << help_text(program, product_version(TOLLARY_VERSION));
        std::cout.flush();
        return exit_normal;
    }
    // Must precede set_up_logging, which uses the log level: a level of 150, for example, is back
    // at 50 by then. The messages about replaced values wait in early_messages_.
    check_option_values(options_, *logger_);
    // This platform has no safe mode, so nothing refuses the start here.
    set_working_directory();
    if (std::string const problem = choose_data_directory(); !problem.empty()) {
        for (auto const& m : early_messages_->messages()) std::cerr << kerrow::format_log_message(m);
        // Dereferencing the option is valid because choose_data_directory reports a problem only
        // for a folder that was named.
        std::cerr << "Tollary can't use the data directory " << *options_.data_directory << ": " << problem << "\n";
        return exit_start_failed;
    }

    try {
        set_up_logging(*logger_, options_.log_level, data_directory_, console_log());
    } catch (kerrow::log_file_error const& e) {
        for (auto const& m : early_messages_->messages()) std::cerr << kerrow::format_log_message(m);
        std::cerr << e.what() << "\n";
        return exit_start_failed;
    }
    // Set only after the takeover succeeded, so that the destructor does not restore streams that
    // an earlier return left alone.
    streams_taken_ = true;
    // Done before the buffered target is put in front, so the early messages go straight to the
    // standard targets, ahead of anything queued later.
    hand_over_early_messages(*logger_->shared_log_target());

    // Made even with synchronous logging, since the runner shares it through watchdog().
    watchdog_ = std::make_shared<kerrow::watchdog_impl>(kerrow::timedelta::seconds(5),
                                                        kerrow::timedelta::milliseconds(500),
                                                        kerrow::get_system_clock(), logger_);
    if (!options_.synchronous_logging) {
        try {
            logger_->set_log_target(make_buffered_log_target(logger_->shared_log_target(), watchdog_));
        } catch (std::system_error const& e) {
            std::cerr << "Can't start the buffered log writer: " << e.what() << "\n";
            return exit_start_failed;
        }
    }

    environment_changer changer(logger_);
    changer.add_library("oraocixe10.dll", "Oracle XE client is not supported by QTOL");
    changer.clean_path();

    // A relative name given by the user is kept as it is and so depends on the current directory,
    // which service mode has changed by now.
    xml_file_ = options_.xml.empty() ? (data_directory_ / "default.xml").string() : options_.xml;

    if (!ensure_single_instance(instance_lock_, options_.force_multiple, *logger_)) return exit_another_instance;
    return std::nullopt;
}

void application_impl::set_working_directory() {
    if (!options_.service) return;
    std::filesystem::path dir = kerrow::fileutil::exe_directory();
    if (logger_->should_log(95)) logger_->stream(95) << "Setting directory: " << dir.string() << "\n";
    // A failure is only logged; the start goes on in the old directory.
    std::error_code ec;
    std::filesystem::current_path(dir, ec);
    if (ec && logger_->should_log(20))
        logger_->stream(20) << "Can't make " << dir.string() << " the current directory: " << ec.message() << "\n";
}

// data_directory_ is assigned only on success, so after a reported problem it is still unset.
std::string application_impl::choose_data_directory() {
    if (!options_.data_directory) {
        data_directory_ = kerrow::fileutil::get_application_data_folder("Morvane", "Tollary", false);
        return {};
    }
    // The folder the user named, made when missing; never another one in
    // its place, where the document and the logs would not be looked for.
    std::filesystem::path const dir = *options_.data_directory;
    std::error_code ec;
    auto const found = std::filesystem::status(dir, ec);
    if (std::filesystem::exists(found) && !std::filesystem::is_directory(found)) return "it is not a folder";
    std::error_code made;
    std::filesystem::create_directories(dir, made);
    // create_directories also returns false for a folder that already exists, so success is judged
    // by looking at the path again.
    if (!std::filesystem::is_directory(std::filesystem::status(dir, ec)))
        return made ? made.message() : "it could not be made";
    // Creating files in a folder takes both write and search permission. Checking here gives a
    // clear reason before logging tries to open its file.
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return std::generic_category().message(errno);
    data_directory_ = dir;
    return {};
}

void application_impl::hand_over_early_messages(kerrow::log_message_stream_base& target) {
    for (auto const& m : early_messages_->messages()) target.write_message(m);
    early_messages_->clear();
}

void application_impl::print_mode_header(std::string_view mode) const {
    std::string header = " Tollary\n";
    header += "    <<< ";
    header += mode;
    header += " >>>";
    kerrow::print_application_header(header, "info.ini", TOLLARY_VERSION);
}

} // namespace tollary
