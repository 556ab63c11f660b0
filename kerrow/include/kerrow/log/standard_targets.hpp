#pragma once

#include <ctime>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kerrow/log/logger.hpp"

namespace kerrow {

// A log file that cannot be created or written; the text names the file and
// the reason.
class log_file_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "<prefix>YYYYMMDD<suffix>.log" for the calendar day in `date`.
std::string daily_log_file_name(std::string_view prefix, std::tm const& date, std::string_view suffix = {});

// Appends formatted lines to one file per day in a directory. The day is the
// message's own time stamp (the target's timer for stamp zero), so a file
// holds exactly the lines stamped with its date. Files are created with mode
// 0664 less the process umask (never writable by others); missing directories
// with 0775 less the umask. Lines are written straight to the file, so there
// is nothing to flush. A message marked `restart` starts a new section: an
// empty line and "===== <application> log restarted <date time> =====" go
// in front of it.
class daily_file_log_target : public log_message_stream_base {
public:
    // Opens the file of the timer's current day at once: log_file_error when
    // the directory or the file cannot be made.
    daily_file_log_target(std::string application_name, std::filesystem::path directory, std::string prefix,
                          std::string suffix = {}, bool utc_dates = false,
                          std::shared_ptr<log_timer> timer = get_system_timer());
    ~daily_file_log_target() override;
    daily_file_log_target(daily_file_log_target const&) = delete;
    daily_file_log_target& operator=(daily_file_log_target const&) = delete;

    void write_message(log_message const& message) override;
    // The lines in one write (one per file when the day changes among them).
    void write_messages(std::vector<log_message> const& messages) override;

    std::filesystem::path const& directory() const { return directory_; }
    // The file of the day written last.
    std::filesystem::path current_file() const;

private:
    std::tm date_of(time t) const;
    std::string section_line(time t) const;
    // Appends the message's line to `lines`, to be written to the open file;
    // first writes what `lines` holds and opens the message's day when it
    // is another (under mutex_).
    void add_line(log_message const& m, std::string& lines);
    // Opens the day's file (under mutex_); false with `error` set on failure.
    bool open_day(std::tm const& date, std::string& error);

    std::string const application_name_;
    std::filesystem::path const directory_;
    std::string const prefix_;
    std::string const suffix_;
    bool const utc_dates_;
    std::shared_ptr<log_timer> const timer_;
    mutable std::mutex mutex_;
    int fd_ = -1;
    long day_ = -1;          // yyyymmdd of the open file
    long failed_day_ = -1;   // day whose failure was already reported
    std::filesystem::path file_;
};

} // namespace kerrow
