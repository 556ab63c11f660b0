/*
 * Connects a logger to its console and file targets, and makes a log target whose queue is written
 * by a thread of its own.
 */
#include "scheduler/logging.hpp"

#include <thread>

namespace tollary {

void set_up_logging(kerrow::line_logger& logger, int level, std::filesystem::path const& data_directory,
                    bool console_output) {
    // The level is set first because the should_log test below depends on it.
    logger.set_accepted_level(level);
    kerrow::log_target_ptr console = std::make_shared<kerrow::console_log_target>(logger.get_shared_timer());
    if (logger.should_log(50)) logger.stream(50) << "Logging to directory: " << data_directory.string() << "\n";
    logger.construct_standard_log_targets("Tollary", data_directory.string(), console, false, log_file_prefix,
                                          console_output, std::string());
    logger.hijack_standard_streams();
}

std::shared_ptr<kerrow::buffered_log_target> make_buffered_log_target(kerrow::log_target_ptr inner,
                                                                      std::shared_ptr<kerrow::watchdog_impl> watchdog) {
    auto target = std::make_shared<kerrow::buffered_log_target>(std::move(inner), std::move(watchdog));
    // The thread is detached and can't be joined. Its copy of the shared pointer keeps the target
    // alive until write_queued_messages returns.
    std::thread([target] { target->write_queued_messages(); }).detach();
    return target;
}

} // namespace tollary
