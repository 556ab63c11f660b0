/*
 * Separates the threads that log from the inner target: they put messages into a queue, and one
 * writer thread takes them out and writes them in order. decide_mutex_ keeps the length check, the
 * truncation notice and the queueing together, while writing_mutex_ covers the gap between taking
 * a message and having it written, which a flush has to wait out. The watchdog enters through
 * check_writer, on neither of these paths.
 */
#include "scheduler/buffered_log_target.hpp"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "kerrow/async/thread_name.hpp"

namespace kerrow {

namespace {

// The target whose writer runs on this thread, if any: a flush asked for by
// the writer itself (through something its inner target writes) must not
// wait for the writer.
thread_local buffered_log_target const* writer_of_this_thread = nullptr;

// Bypasses the logger, whose own path may be what failed or is stuck. A failed write is ignored,
// as there is nowhere left to report it.
void write_to_stderr(std::string const& text) {
    ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
}

} // namespace

char const buffered_log_target::truncation_notice[] =
    "Log buffers exceeded.  Log truncated.\n"
    "- - - - - - - - - - - - - - - - - - - - - - - - - -\n";

std::vector<buffered_log_target::tone> const& buffered_log_target::alarm_tones() {
    static std::vector<tone> const tones = {{659, 60}, {622, 60}, {659, 60}, {622, 60}, {659, 60},
                                            {494, 60}, {587, 60}, {523, 60}, {440, 60}};
    return tones;
}

buffered_log_target::buffered_log_target(log_target_ptr inner, std::shared_ptr<watchdog_impl> watchdog,
                                         alarm_function alarm)
    : watcher(std::move(watchdog)), inner_(std::move(inner)), alarm_(alarm ? std::move(alarm) : console_alarm) {
    set_callback([this] { check_writer(); });
}

// The callback holds a plain pointer to this object and uses its members, so it is removed here,
// before they are destroyed.
buffered_log_target::~buffered_log_target() { remove(); }

bool buffered_log_target::truncated() const {
    std::lock_guard lock(decide_mutex_);
    return truncated_;
}

void buffered_log_target::write_message(log_message const& message) {
    {
        std::lock_guard lock(decide_mutex_);
        // With exactly 262144 waiting a message is still accepted, making 262145; the next one is
        // dropped unless the writer has taken some. One run of drops gives one notice, queued when
        // a message fits again.
        bool const over_limit = queue_.size() > queue_limit;
        if (!over_limit) {
            if (truncated_) queue_.push(notice_at(message.timestamp));
            queue_.push(message);
        }
        truncated_ = over_limit;
    }
    // Waits outside decide_mutex_, so other threads can go on queueing. A message that was dropped
    // still waits if it carries the flag.
    if (message.flush) wait_until_written();
}

void buffered_log_target::write_messages(std::vector<log_message> const& messages) {
    bool flush = false;
    {
        std::lock_guard lock(decide_mutex_);
        // Only the writer takes messages meanwhile: the queue can be no
        // longer than this count says.
        std::size_t queued = queue_.size();
        std::vector<log_message> kept;
        kept.reserve(messages.size());
        for (auto const& message : messages) {
            flush = flush || message.flush;
            // With 262143 waiting and five messages, two are kept and three dropped. The count
            // never falls within a batch, so after the first drop the rest are dropped too, and a
            // notice can only stand before the first message.
            bool const over_limit = queued > queue_limit;
            if (!over_limit) {
                if (truncated_) {
                    kept.push_back(notice_at(message.timestamp));
                    ++queued;
                }
                kept.push_back(message);
                ++queued;
            }
            truncated_ = over_limit;
        }
        queue_.push_all(std::move(kept));
    }
    if (flush) wait_until_written();
}

log_message buffered_log_target::notice_at(time timestamp) {
    log_message notice;
    notice.timestamp = timestamp;
    notice.text = truncation_notice;
    notice.level = 15;
    return notice;
}

void buffered_log_target::wait_until_written() {
    // During a write the writer already holds writing_mutex_, and locking it again on the same
    // thread would deadlock. Such a flush returns with messages still unwritten.
    if (writer_of_this_thread == this) return;
    queue_.wait_until_empty();
    // The writer holds this from taking a message until the inner target
    // has it, so the last message popped is also written when this returns.
    std::lock_guard written(writing_mutex_);
}

void buffered_log_target::write_queued_messages() {
    thread::set_current_thread_name("Buffered log writer");
    writer_of_this_thread = this;
    try {
        for (;;) {
            log_message& next = queue_.front();
            // Locked after front(), since holding it while waiting for a message would block every
            // flush on an idle queue. Locked before pop(), or a flush could see the empty queue
            // and return before the last message is written.
            std::lock_guard writing(writing_mutex_);
            log_message message = std::move(next);
            queue_.pop();
            message.flush = false;
            // Recorded before the write, so a write that hangs counts as inactivity from its
            // start.
            record_activity();
            try {
                inner_->write_message(message);
            } catch (std::exception const& e) {
                // One failing write must not end logging for the process.
                write_to_stderr(std::string("Log target failed: ") + e.what() + "\n");
            } catch (...) {
                write_to_stderr("Log target failed: unknown exception\n");
            }
        }
    } catch (thread_queue_interrupted const&) {
    }
    // Reached after interrupt(); front() then throws even if messages are left, and those are not
    // written.
    writer_of_this_thread = nullptr;
}

void buffered_log_target::check_writer() {
    // The message being written has already been popped and does not count as waiting.
    if (queue_.size() > 0) {
        alarm_(alarm_tones());
        return;
    }
    log_message flush_marker;
    flush_marker.timestamp = time::zero;
    flush_marker.level = 0;
    flush_marker.flush = true;
    // Runs on the caller's thread without writing_mutex_, so the inner target must accept calls
    // from more than one thread.
    inner_->write_message(flush_marker);
}

void buffered_log_target::interrupt() { queue_.interrupt(); }

void console_alarm(std::vector<buffered_log_target::tone> const& tones) {
    if (::isatty(STDERR_FILENO)) {
        // The bell has no pitch, so only the durations are used; the nine standard tones hold the
        // calling thread for about 540 ms.
        for (auto const& t : tones) {
            write_to_stderr("\a");
            std::this_thread::sleep_for(std::chrono::milliseconds(t.duration_ms));
        }
        return;
    }
    write_to_stderr("Buffered log writer is not keeping up: log messages are waiting.\n");
}

} // namespace kerrow
