/*
 * Speaks MVCP over one connection, one command at a time. queue_request() adds to the queue,
 * send_next() writes the front command when the line is idle, line_received() feeds the reply to a
 * sink, and finish_reply() hands the result to the requester and sends the next. mutex_ guards the
 * state but is released whenever a requester's code runs, since that code may queue again. Once
 * ended_ is set nothing more is sent, and requests fail with connection_ended_status.
 */
#include "mvcp/mvcp_protocol.hpp"

#include <utility>
#include <vector>

#include "kerrow/core/error_text.hpp"

#include "kerrow/log/quote_for_log.hpp"
#include "kerrow/protocols/transport.hpp"
#include "mvcp/mvcp_factory.hpp"

namespace tollary::plugin::mvcp {

namespace {
bool starts_with(std::string const& s, char const* prefix) { return s.rfind(prefix, 0) == 0; }
} // namespace

mvcp_protocol::mvcp_protocol(std::weak_ptr<mvcp_factory> factory, kerrow::logger_ptr logger)
    : kerrow::line_receiver("\n"), logger_(std::move(logger)), factory_(std::move(factory)) {
    set_max_line_length(max_line_length);
}

mvcp_protocol::~mvcp_protocol() = default;

void mvcp_protocol::connection_made() {
    kerrow::line_receiver::connection_made();
    if (auto t = get_transport()) t->set_delay(false);
    // Called without holding mutex_, because the factory hands its buffered requests back through
    // queue_request(), which locks it.
    if (auto f = factory_.lock()) f->on_connection_made();
    std::unique_lock<std::mutex> lock(mutex_);
    send_next(lock);
}

void mvcp_protocol::connection_lost() {
    std::unique_lock<std::mutex> lock(mutex_);
    fail_pending(lock);
    lock.unlock();
    kerrow::line_receiver::connection_lost();
}

void mvcp_protocol::abandon() {
    std::unique_lock<std::mutex> lock(mutex_);
    fail_pending(lock);
}

// Expects the lock held and returns with it held, but releases it while the requesters are told.
// The command in flight fails first, then the queue in order. A second call finds nothing left and
// tells nobody twice.
void mvcp_protocol::fail_pending(std::unique_lock<std::mutex>& lock) {
    // Set before any requester hears of the end, so a request queued from its handler fails at
    // once instead of waiting in a dead queue.
    ended_ = true;
    std::vector<mvcp_request> failed;
    // An empty command means that no request is in flight, as during the greeting.
    if (!current_.command.empty()) failed.push_back(std::move(current_));
    current_ = mvcp_request();
    for (auto& r : queue_) failed.push_back(std::move(r));
    queue_.clear();
    sink_.reset();
    state_ = line_state::idle;
    requester_failed_ = false;
    lock.unlock();
    for (auto const& r : failed) {
        if (log(40)) logger_->stream(40) << "Connection ended before the reply to: '" << r.command << "'.\n";
        // Each of them hears of it, whatever one of them throws.
        try {
            r.fail(connection_ended_status);
        } catch (...) {
            log_requester_failure(r.command, std::current_exception());
        }
    }
    lock.lock();
}

bool mvcp_protocol::ended() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
}

line_state mvcp_protocol::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void mvcp_protocol::set_sink(std::shared_ptr<multi_line_sink> sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
}

void mvcp_protocol::queue_request(mvcp_request request) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ended_) {
        // The requester's handler may call back into this object, and the mutex is not recursive.
        lock.unlock();
        if (log(40)) logger_->stream(40) << "Connection ended, not sending: '" << request.command << "'.\n";
        request.fail(connection_ended_status);
        return;
    }
    if (log(95)) logger_->stream(95) << "Queued command: '" << request.command << "'.\n";
    queue_.push_back(std::move(request));
    send_next(lock);
}

void mvcp_protocol::clear_queue() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (log(95)) logger_->stream(95) << "Clearing command queue.\n";
    queue_.clear();
}

// The unnamed lock is there to show that the caller must hold mutex_; it stays held throughout.
void mvcp_protocol::send_next(std::unique_lock<std::mutex>&) {
    if (ended_) return;
    // Nothing is lost by returning here: finish_reply() calls this again when the running reply is
    // complete.
    if (state_ != line_state::idle) {
        if (log(95)) logger_->stream(95) << "Won't write, processing command: '" << current_.command << "'.\n";
        return;
    }
    if (queue_.empty()) {
        if (log(95)) logger_->stream(95) << "No commands queued.\n";
        return;
    }
    current_ = std::move(queue_.front());
    queue_.pop_front();
    if (log(95)) {
        logger_->stream(95) << "Creating sink for current_request: '" << current_.command << "'.\n";
        logger_->stream(95) << "Remaining elements in deque:\n";
        for (auto const& r : queue_) logger_->stream(95) << "Entry: '" << r.command << "'.\n";
        logger_->stream(95) << "Number of elements: '" << queue_.size() << "'.\n";
    }
    if (current_.line_by_line)
        sink_ = std::make_shared<line_dispatcher>(current_.on_line);
    else
        sink_ = std::make_shared<line_collector>();
    reply_bytes_ = 0;
    if (log(95)) logger_->stream(95) << "Sending command: '" << current_.command << "'.\n";
    state_ = line_state::expect_status_line;
    write(current_.command + "\r\n");
}

void mvcp_protocol::line_received(char const* data, std::size_t length) {
    // A whole line that came in one read is not measured by the receiver.
    if (length > max_line_length) {
        line_length_exceeded(length);
        return;
    }
    std::string line(data, length);
    std::unique_lock<std::mutex> lock(mutex_);
    if (ended_) return;
    // Collected replies are bounded; a line-by-line reply (the MON stream)
    // keeps nothing.
    if (state_ != line_state::idle && !current_.line_by_line) reply_bytes_ += length;
    if (reply_bytes_ > max_reply_size) {
        // drop_connection() takes the lock itself.
        lock.unlock();
        drop_connection("an MVCP reply longer than " + std::to_string(max_reply_size) + " bytes");
        return;
    }
    // This copy keeps the sink alive while the lock is released, when fail_pending() may reset
    // sink_.
    auto const sink = sink_;
    // A line-by-line sink hands each line to its requester: once that
    // threw, nothing more of the reply reaches it.
    auto const to_sink = [this, &sink, &lock, command = current_.command, failed = requester_failed_](
                             void (multi_line_sink::*give)(std::string const&), std::string const& l) {
        if (failed || !sink) return;
        try {
            ((*sink).*give)(l);
        } catch (...) {
            log_requester_failure(command, std::current_exception());
            // Locks mutex_ itself, so to_sink must be called with the lock released, as all the
            // cases below do.
            lock.lock();
            requester_failed_ = true;
            lock.unlock();
        }
    };
    switch (state_) {
    case line_state::expect_status_line:
        if (!sink) return;
        // The status code decides the shape of the reply. After "201 " data lines follow up to an
        // empty one: "201 OK", "a", "b", "" gives the sink a head and two lines. After "202 "
        // exactly one line follows. With other codes the status line is the whole reply.
        if (starts_with(line, "201 ")) {
            state_ = line_state::expect_lines_until_empty;
            lock.unlock();
            to_sink(&multi_line_sink::head, line);
        } else if (starts_with(line, "202 ")) {
            state_ = line_state::expect_single_line;
            lock.unlock();
            to_sink(&multi_line_sink::head, line);
        } else {
            lock.unlock();
            to_sink(&multi_line_sink::head, line);
            lock.lock();
            finish_reply(lock);
        }
        return;
    case line_state::expect_lines_until_empty:
        // The empty line only marks the end and is not given to the sink.
        if (line.empty()) {
            finish_reply(lock);
            return;
        }
        lock.unlock();
        to_sink(&multi_line_sink::line, line);
        return;
    case line_state::expect_single_line:
        lock.unlock();
        to_sink(&multi_line_sink::line, line);
        lock.lock();
        finish_reply(lock);
        return;
    case line_state::idle:
        lock.unlock();
        if (log(20))
            logger_->stream(20) << "Unexpected message from MVCP server:\n  Message: " << line << "\n  Ignored.\n";
        return;
    }
}

void mvcp_protocol::finish_reply(std::unique_lock<std::mutex>& lock) {
    // The connection may have ended while the sink ran unlocked. The requester was then already
    // told of the failure and must not get a second answer.
    if (ended_) return;
    // Idle before the requester is called, so a command queued from within its handler is sent
    // right away.
    state_ = line_state::idle;
    reply_bytes_ = 0;
    auto const sink = sink_;
    if (!sink) return;
    // Copied because current_ may be replaced by such a nested command while the lock is released.
    auto const request = current_;
    bool const failed = std::exchange(requester_failed_, false);
    lock.unlock();
    // What the requester throws ends its command (logged once, as a
    // failed reply would end it), and the queue goes on below.
    if (!failed) {
        try {
            auto [status, lines] = sink->result();
            // No command was in flight, so the message belongs to nobody here and goes to the
            // connection's message handler.
            if (request.command.empty()) {
                if (auto f = factory_.lock()) f->forward_unrequested(status, lines);
            } else if (request.line_by_line) {
                // The lines themselves were handed over as they came; only the end is still to be
                // told.
                if (request.on_line) request.on_line(reply_end_mark);
            } else if (request.on_reply) {
                request.on_reply(status, std::move(lines));
            }
        } catch (...) {
            log_requester_failure(request.command, std::current_exception());
        }
    }
    lock.lock();
    // If the state is no longer idle, the handler's own command has gone out, and current_ and
    // sink_ now belong to it. Clearing them would lose its reply.
    if (state_ == line_state::idle) {
        current_ = mvcp_request();
        sink_.reset();
    }
    send_next(lock);
}

void mvcp_protocol::log_requester_failure(std::string const& command, std::exception_ptr const& error) const {
    if (!log(20)) return;
    logger_->stream(20) << "Exception in the reply handler of "
                        << (command.empty() ? std::string("the MVCP greeting") : "the MVCP command '" + command + "'")
                        << ": " << kerrow::error_text(error) << "\n";
}

void mvcp_protocol::line_length_exceeded(std::size_t length) {
    drop_connection("an MVCP line of more than " + std::to_string(length) + " bytes");
}

void mvcp_protocol::drop_connection(std::string const& why) {
    if (log(20)) logger_->stream(20) << "Dropping the connection to the MVCP server: " << why << ".\n";
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Whoever ended the connection first has already failed the requests, so there is nothing
        // left to drop.
        if (ended_) return;
        fail_pending(lock);
    }
    // Outside the block above, so that a connection_lost() caused by this call can lock mutex_.
    lose_connection();
}

} // namespace tollary::plugin::mvcp
