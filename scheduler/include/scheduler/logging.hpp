#pragma once

#include <filesystem>
#include <memory>

#include "kerrow/async/watchdog.hpp"
#include "kerrow/log/logger.hpp"
#include "scheduler/buffered_log_target.hpp"

namespace tollary {

// Daily log files are "qtol-YYYYMMDD.log" in the data directory.
inline constexpr char log_file_prefix[] = "qtol-";

// Sets the accepted level, logs "Logging to directory: " (level 50, through
// the targets the logger had so far), gives the logger its standard targets
// in `data_directory` (the daily files, and the console unless
// `console_output` is off) and routes the standard streams through it.
// kerrow::log_file_error when the log file cannot be written; the logger's
// target is then unchanged and the streams are not taken over.
void set_up_logging(kerrow::line_logger& logger, int level, std::filesystem::path const& data_directory,
                    bool console_output);

// A buffered target in front of `inner`, watched by `watchdog`, with its
// writer thread started and detached (the thread keeps the target alive for
// the rest of the process). std::system_error when the thread cannot start.
std::shared_ptr<kerrow::buffered_log_target> make_buffered_log_target(kerrow::log_target_ptr inner,
                                                                      std::shared_ptr<kerrow::watchdog_impl> watchdog);

} // namespace tollary
