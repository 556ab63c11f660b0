#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kerrow/async/watchdog.hpp"
#include "kerrow/log/logger.hpp"

namespace kerrow {

// Thrown by thread_queue::front once the queue has been interrupted.
class thread_queue_interrupted : public std::exception {
public:
    char const* what() const noexcept override { return "thread queue interrupted"; }
};

// An unbounded FIFO shared between threads, with its own lock.
template <class T>
class thread_queue {
public:
    void push(T value) {
        std::lock_guard lock(mutex_);
        bool const was_empty = items_.empty();
        items_.push_back(std::move(value));
        if (was_empty) not_empty_.notify_all();
    }
    // The values in order, in one hold of the lock and one wake-up.
    void push_all(std::vector<T> values) {
        if (values.empty()) return;
        std::lock_guard lock(mutex_);
        bool const was_empty = items_.empty();
        for (auto& v : values) items_.push_back(std::move(v));
        if (was_empty) not_empty_.notify_all();
    }
    // Waits until something is queued. The reference stays valid until pop,
    // which only the single consumer calls.
    T& front() {
        std::unique_lock lock(mutex_);
        not_empty_.wait(lock, [&] { return interrupted_ || !items_.empty(); });
        if (interrupted_) throw thread_queue_interrupted();
        return items_.front();
    }
    void pop() {
        std::lock_guard lock(mutex_);
        items_.pop_front();
        if (items_.empty()) empty_.notify_all();
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    // Returns when nothing is queued (or the queue was interrupted, after
    // which nobody empties it).
    void wait_until_empty() {
        std::unique_lock lock(mutex_);
        empty_.wait(lock, [&] { return interrupted_ || items_.empty(); });
    }
    void interrupt() {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        not_empty_.notify_all();
        empty_.notify_all();
    }

private:
    std::deque<T> items_;
    bool interrupted_ = false;
    std::condition_variable not_empty_;
    std::condition_variable empty_;
    mutable std::mutex mutex_;
};

// Puts a queue and one writer thread in front of a target: loggers only
// queue and return; the writer passes the messages on in order. The
// watchdog calls check_writer when the writer has shown no activity for its
// time-out: with messages waiting that is an alarm, otherwise a flush of the
// inner target.
class buffered_log_target : public log_message_stream_base, public watcher {
public:
    // Messages arriving while more than this many wait are dropped.
    static constexpr std::size_t queue_limit = 262144;
    // The message queued in front of the first one that fits again.
    static char const truncation_notice[];

    struct tone {
        unsigned frequency_hz;
        unsigned duration_ms;
    };
    // Plays the stalled-writer alarm; the default is console_alarm.
    using alarm_function = std::function<void(std::vector<tone> const&)>;
    // Nine tones of 60 ms: 659, 622, 659, 622, 659, 494, 587, 523, 440 Hz.
    static std::vector<tone> const& alarm_tones();

    buffered_log_target(log_target_ptr inner, std::shared_ptr<watchdog_impl> watchdog,
                        alarm_function alarm = alarm_function());
    ~buffered_log_target() override;

    // Any thread. A message with the flush flag returns only when every
    // message queued before it has been written by the inner target.
    void write_message(log_message const& message) override;
    // The messages queued in one go, each kept or dropped as by
    // write_message; a flag to flush waits once, after the last.
    void write_messages(std::vector<log_message> const& messages) override;
    // The writer thread's loop; returns only once interrupt() was called.
    void write_queued_messages();
    // The watchdog's callback.
    void check_writer();
    // Ends write_queued_messages; the program never does this.
    void interrupt();

    std::size_t queued() const { return queue_.size(); }
    bool truncated() const;

private:
    static log_message notice_at(time timestamp);
    // Returns when every message queued so far is written; at once on the
    // writer's own thread.
    void wait_until_written();

    thread_queue<log_message> queue_;
    log_target_ptr inner_;
    bool truncated_ = false;
    mutable std::mutex decide_mutex_; // one writer at a time decides and queues
    std::mutex writing_mutex_;        // held by the writer from taking a message until it is written
    alarm_function alarm_;
};

// The alarm on this platform: on a terminal, the bell once per tone, paced
// by the tones' lengths; otherwise (a service, output to the journal or a
// file) one line on the error output, written directly because the log
// writer is what is stuck.
void console_alarm(std::vector<buffered_log_target::tone> const& tones);

} // namespace kerrow
