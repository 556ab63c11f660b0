/*
 * Writes log messages to one file per day and installs that target in a logger tree. A message's
 * own timestamp chooses the file, and add_line switches files when the day changes. write_message
 * and write_messages hold mutex_ around add_line and then write out the gathered lines.
 * construct_standard_log_targets joins the file target with an optional console and sets the
 * result for the whole tree.
 */
#include "kerrow/log/standard_targets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kerrow {

namespace {

// 9 March 2024 becomes 20240309, so equal keys mean the same day.
long day_key(std::tm const& tm) { return (tm.tm_year + 1900L) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday; }

// mkdir -p with an explicit mode, so a zero umask never makes a directory
// that anyone may write to.
bool make_directories(std::filesystem::path const& dir, std::string& error) {
    std::filesystem::path partial;
    for (auto const& part : dir) {
        partial /= part;
        // EEXIST also comes back for a plain file, which is why the stat below checks that the
        // final path is a directory.
        if (::mkdir(partial.c_str(), 0775) == 0 || errno == EEXIST) continue;
        error = partial.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st{};
    int rc = ::stat(dir.c_str(), &st);
    if (rc != 0 || !S_ISDIR(st.st_mode)) {
        error = dir.string() + ": " + std::strerror(rc != 0 ? errno : ENOTDIR);
        return false;
    }
    return true;
}

// write may accept part of the data, so the loop resumes where it stopped, and it retries after a
// signal. Any other failure ends the attempt, and the rest is not written.
void write_all(int fd, std::string const& text) {
    char const* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace

// Prefix "app-", 9 March 2024 and suffix "-a" give "app-20240309-a.log".
std::string daily_log_file_name(std::string_view prefix, std::tm const& date, std::string_view suffix) {
    char day[48]; // room for any int fields, so nothing is ever cut
    std::snprintf(day, sizeof day, "%04d%02d%02d", date.tm_year + 1900, date.tm_mon + 1, date.tm_mday);
    std::string name(prefix);
    name += day;
    name += suffix;
    name += ".log";
    return name;
}

daily_file_log_target::daily_file_log_target(std::string application_name, std::filesystem::path directory,
                                             std::string prefix, std::string suffix, bool utc_dates,
                                             std::shared_ptr<log_timer> timer)
    : application_name_(std::move(application_name)), directory_(std::move(directory)), prefix_(std::move(prefix)),
      suffix_(std::move(suffix)), utc_dates_(utc_dates), timer_(timer ? std::move(timer) : get_system_timer()) {
    // Opening the first file here makes an unusable directory or file fail at once with
    // log_file_error. When add_line later fails to open a day's file, it reports that on stderr
    // instead.
    std::string error;
    std::lock_guard lock(mutex_);
    if (!open_day(date_of(timer_->now()), error)) throw log_file_error(error);
}

daily_file_log_target::~daily_file_log_target() {
    if (fd_ >= 0) ::close(fd_);
}

std::tm daily_file_log_target::date_of(time t) const { return utc_dates_ ? gmtime(t) : localtime(t); }

// Opens the new file before closing the old one and changes fd_, day_ and file_ only on success,
// so after a failure the target goes on with what it had. The caller must hold mutex_.
bool daily_file_log_target::open_day(std::tm const& date, std::string& error) {
    std::filesystem::path file = directory_ / daily_log_file_name(prefix_, date, suffix_);
    std::string why;
    if (!make_directories(directory_, why)) {
        error = application_name_ + " can't create its log directory " + why;
        return false;
    }
    // O_APPEND puts each write at the current end, so a restart on the same day continues the
    // file. O_CLOEXEC keeps the descriptor from programs this process executes.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0664);
    if (fd < 0) {
        error = application_name_ + " can't write its log file " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    day_ = day_key(date);
    file_ = std::move(file);
    return true;
}

std::filesystem::path daily_file_log_target::current_file() const {
    std::lock_guard lock(mutex_);
    return file_;
}

void daily_file_log_target::write_message(log_message const& m) {
    if (m.text.empty()) return; // flush markers: every line is already in the file
    std::lock_guard lock(mutex_);
    std::string lines;
    add_line(m, lines);
    if (fd_ >= 0) write_all(fd_, lines);
}

void daily_file_log_target::write_messages(std::vector<log_message> const& messages) {
    std::lock_guard lock(mutex_);
    // The batch is gathered and written in one go, unless a change of day makes add_line write
    // part of it earlier.
    std::string lines;
    for (auto const& m : messages)
        if (!m.text.empty()) add_line(m, lines);
    if (fd_ >= 0) write_all(fd_, lines);
}

// Appends the formatted message to lines and makes sure the right day's file is open first. The
// caller must hold mutex_ and write out whatever is left in lines.
void daily_file_log_target::add_line(log_message const& m, std::string& lines) {
    // A zero timestamp counts as not set, so the timer picks the day instead.
    std::tm date = date_of(m.timestamp == time::zero ? timer_->now() : m.timestamp);
    long key = day_key(date);
    // Any different day causes a switch, an earlier one included: a message dated yesterday
    // reopens yesterday's file.
    if (key != day_ || fd_ < 0) {
        // The lines so far belong to the file open until now.
        if (fd_ >= 0 && !lines.empty()) write_all(fd_, lines);
        // With two lines of the 9th and one of the 10th in a batch, the first two are written
        // before open_day replaces fd_, and the buffer starts empty for the 10th.
        lines.clear();
        std::string error;
        // day_ stays as it was on failure, so the next line of the new day tries to open its file
        // again.
        if (!open_day(date, error)) {
            // Said once per day on the process's own error output; the
            // logger cannot carry news of its own failure.
            if (failed_day_ != key) {
                failed_day_ = key;
                error += "\n";
                write_all(STDERR_FILENO, error);
            }
            // Until the new day's file opens, lines stay in the old one
            // rather than being lost; each line carries its own date.
        }
    }
    // The section line goes in after any file switch, so it stands in the same file as the message
    // that carries the restart.
    if (m.restart) lines += "\n" + section_line(m.timestamp == time::zero ? timer_->now() : m.timestamp);
    lines += format_log_message(m);
}

std::string daily_file_log_target::section_line(time t) const {
    std::tm const tm = date_of(t);
    char when[64];
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return "===== " + application_name_ + " log restarted " + when + " =====\n";
}

} // namespace kerrow

namespace kerrow {

void line_logger::construct_standard_log_targets(std::string const& application_name, std::string const& directory,
                                                 log_target_ptr console, bool utc_dates,
                                                 std::string const& file_prefix, bool console_output,
                                                 std::string const& file_suffix) {
    // Uses the tree's shared timer, so file dates and message timestamps come from the same clock.
    // If the constructor throws, set_log_target is not reached and the tree keeps its former
    // target.
    auto files = std::make_shared<daily_file_log_target>(application_name, directory, file_prefix, file_suffix,
                                                         utc_dates, get_shared_timer());
    log_target_ptr target = files;
    if (console_output && console) {
        auto both = std::make_shared<multi_log_target>();
        // multi_log_target writes in the order of adding, so a line reaches the file before the
        // console.
        both->add(std::move(files));
        both->add(std::move(console));
        target = std::move(both);
    }
    set_log_target(std::move(target));
}

} // namespace kerrow
