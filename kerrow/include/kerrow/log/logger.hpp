#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kerrow/time/clock.hpp"
#include "kerrow/time/time.hpp"

namespace kerrow {

// A log level: 0 to 100, lower is graver; -1 where a setting means "not set".
using log_level = int;

// One log record as loggers hand it to targets.
struct log_message {
    time timestamp;
    std::string labels; // the sub-logger names, joined by "."
    std::string text;   // carries its own line end
    int level = 50;
    bool flag = false;
    bool flush = false; // the caller waits until the message is out
    bool restart = false; // the log starts a new section with this message
};

// Where messages go. Targets must be safe for concurrent calls.
class log_message_stream_base {
public:
    virtual ~log_message_stream_base();
    virtual void write_message(log_message const& message) = 0;
    // Several messages in order, as write_message of each; a target where
    // each call costs (a lock, a queue's wake-up, a write) takes them at once.
    virtual void write_messages(std::vector<log_message> const& messages);
};
using log_target_ptr = std::shared_ptr<log_message_stream_base>;

// Source of log time stamps: any timer (get_system_timer() by default).
using log_timer = timer;

class logger_base;

// One message being composed; written when it goes out of scope.
class log_line {
public:
    log_line(logger_base* logger, int level) : logger_(logger), level_(level) {}
    log_line(log_line&& other) noexcept
        : logger_(other.logger_), level_(other.level_), text_(std::move(other.text_)) {
        other.logger_ = nullptr;
    }
    log_line(log_line const&) = delete;
    log_line& operator=(log_line const&) = delete;
    ~log_line();

    template <class T> log_line& operator<<(T const& value) {
        if (logger_) out() << value;
        return *this;
    }
    log_line& operator<<(std::ostream& (*manip)(std::ostream&)) {
        if (logger_) manip(out());
        return *this;
    }
    std::ostream& out() {
        if (!text_) text_ = std::make_unique<std::ostringstream>();
        return *text_;
    }

private:
    logger_base* logger_;
    int level_;
    std::unique_ptr<std::ostringstream> text_;
};

// A logger with levels 0 to 100; lower is graver.
class logger_base : public std::enable_shared_from_this<logger_base> {
public:
    virtual ~logger_base();

    virtual bool should_log(int level) const = 0;
    virtual int get_accepted_level() const = 0;
    // A child logger named `name`; level -1 follows this logger's level.
    virtual std::shared_ptr<logger_base> create_sublogger(std::string const& name, int level = -1) = 0;
    // Writes one message at `level` (no level test).
    virtual void write(int level, std::string text, bool flush = false) = 0;
    // One message per text at `level`, in order, as write of each (no level test).
    virtual void write_lines(int level, std::vector<std::string> texts);

    // Opens one message; compose only when should_log(level) said yes.
    log_line stream(int level) { return log_line(this, level); }
    // Writes `text` when the level is accepted.
    void log(int level, std::string_view text) {
        if (should_log(level)) write(level, std::string(text));
    }
};
using logger_ptr = std::shared_ptr<logger_base>;

// The logger that writes messages to a target. A root line_logger owns the
// target and the accepted level; its sub-loggers share them and add labels.
class line_logger : public logger_base {
public:
    explicit line_logger(std::string name = std::string(), int accepted_level = 50,
                         std::shared_ptr<log_timer> timer = get_system_timer());
    ~line_logger() override;

    bool should_log(int level) const override;
    int get_accepted_level() const override;
    void set_accepted_level(int level);
    std::shared_ptr<logger_base> create_sublogger(std::string const& name, int level = -1) override;
    std::shared_ptr<line_logger> create_line_sublogger(std::string const& name, int level = -1);
    void write(int level, std::string text, bool flush = false) override;
    // The messages stamped at once and handed to the targets together.
    void write_lines(int level, std::vector<std::string> texts) override;

    std::string const& labels() const { return labels_; }

    // Target of this logger's tree (shared by the root and its sub-loggers).
    void set_log_target(log_target_ptr target);
    log_target_ptr shared_log_target() const;
    std::shared_ptr<log_timer> get_shared_timer() const;
    // Waits until the target has taken every message written so far.
    void flush();
    // The next message of this logger's tree (any logger sharing its
    // target) is marked `restart`, so that the target starts a new section
    // of its log with it: the daily files write a section line first.
    // Asking again before that message comes changes nothing.
    void restart_before_next_message();

    // A second target for the lines of this logger and of its sub-loggers
    // (the tree's own target still gets them); empty for none. Answers the
    // one it replaces. scoped_log_target_split is the usual way in.
    log_target_ptr exchange_split_target(log_target_ptr target);

    // Makes this logger's target the program's standard set: daily files
    // "<file_prefix>YYYY-MM-DD<file_suffix>.log" in `directory` (created when
    // missing), rolling at midnight (local time, UTC when `utc_dates`), and
    // `console` as well when `console_output` is on. Today's file is opened
    // here, so a directory that cannot take it throws log_file_error naming
    // the file and the reason; the target is then left as it was.
    void construct_standard_log_targets(std::string const& application_name, std::string const& directory,
                                        log_target_ptr console, bool utc_dates, std::string const& file_prefix,
                                        bool console_output, std::string const& file_suffix);
    // Routes what the program writes to std::cout and std::clog (level 50)
    // and std::cerr (level 20) through this logger, one message per line.
    // The file descriptors 1 and 2 are left alone (see stream_hijack.cpp).
    // Installs the stream buffers first unless install_standard_stream_buffers
    // did; otherwise only the logger is set, under the streams' own mutex.
    void hijack_standard_streams();
    // Gives the standard streams the line buffers without a logger yet: whole
    // lines pass to the old buffers until hijack_standard_streams. A program
    // calls it before it starts any thread that may write to the streams, so
    // that no buffer is exchanged under a writer.
    static void install_standard_stream_buffers();
    // Gives the standard streams their own buffers back.
    static void restore_standard_streams();

private:
    struct shared_state;
    struct destinations;
    destinations destinations_now() const;
    line_logger(std::shared_ptr<shared_state> state, std::shared_ptr<line_logger const> parent, std::string labels,
                int level);

    std::shared_ptr<shared_state> state_;
    std::shared_ptr<line_logger const> parent_;
    std::string labels_;
    std::atomic<int> level_; // -1: the parent's
    mutable std::mutex split_mutex_;
    log_target_ptr split_;
    std::atomic<bool> has_split_{false}; // lets writes skip the mutex
};

// The calling thread's current logger: the one set by the innermost
// scoped_logger_context, else the process's fallback, else the process
// default (stderr, level 50).
logger_ptr get_logger_context();
std::shared_ptr<line_logger> get_default_logger();
// The logger of threads that set no context of their own (helper threads
// of libraries), so that their lines reach the program's log files; null
// goes back to the default.
void set_fallback_logger_context(logger_ptr logger);

class scoped_logger_context {
public:
    explicit scoped_logger_context(logger_ptr logger);
    ~scoped_logger_context();
    scoped_logger_context(scoped_logger_context const&) = delete;
    scoped_logger_context& operator=(scoped_logger_context const&) = delete;

private:
    logger_ptr previous_;
};

// Writes "<time> <level> [labels] text" lines to an ostream (stderr by default).
class console_log_target : public log_message_stream_base {
public:
    explicit console_log_target(std::shared_ptr<log_timer> timer = get_system_timer(), std::ostream* out = nullptr);
    void write_message(log_message const& message) override;
    // The lines in one write.
    void write_messages(std::vector<log_message> const& messages) override;

private:
    void put(std::string const& lines);

    std::shared_ptr<log_timer> timer_;
    std::ostream* out_;
    std::mutex mutex_;
};

// Fans every message out to several targets, in order.
class multi_log_target : public log_message_stream_base {
public:
    void add(log_target_ptr target);
    void write_message(log_message const& message) override;
    void write_messages(std::vector<log_message> const& messages) override;

private:
    std::vector<log_target_ptr> targets() const;

    mutable std::mutex mutex_;
    std::vector<log_target_ptr> targets_;
};

// While it lives, the lines of `logger` (and of its sub-loggers) also
// reach `also`; destruction gives the logger back the split it had before.
// Splits on one logger nest and end in the reverse order; the logger must
// outlive the split.
class scoped_log_target_split {
public:
    scoped_log_target_split(line_logger& logger, log_target_ptr also);
    ~scoped_log_target_split();
    scoped_log_target_split(scoped_log_target_split const&) = delete;
    scoped_log_target_split& operator=(scoped_log_target_split const&) = delete;

private:
    line_logger& logger_;
    log_target_ptr previous_;
};

// Keeps messages in memory; for tests and diagnostics.
class memory_log_target : public log_message_stream_base {
public:
    void write_message(log_message const& message) override;
    std::vector<log_message> messages() const;
    // Every text concatenated, in order.
    std::string text() const;
    bool contains(std::string_view needle) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<log_message> messages_;
};

// Formats one message the way the console and file targets write it.
std::string format_log_message(log_message const& message);

} // namespace kerrow
