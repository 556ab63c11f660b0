/*
 * Runs one TCP connection between a socket and a replaceable protocol. Received bytes go into the
 * protocol's buffer, one read at a time; output is sent at once when nothing is ahead of it, else
 * queued and written in gathered batches, or lent to a send thread. One mutex guards the state
 * that callers share with the executor, and writing_ marks the single chain of writes that keeps
 * output in order. Closing is orderly through lose_connection and drained, or immediate through
 * close_now, where every path ends.
 */
#include "tcp_transport.hpp"

#include <algorithm>
#include <vector>

#include <fcntl.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "send_thread.hpp"

namespace kerrow {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {
// One socket write gathers at most this many queued writes.
constexpr std::size_t max_gather = 64;
} // namespace

tcp_transport::tcp_transport(socket_type socket, protocol_ptr protocol, logger_ptr logger, std::string label)
    : socket_(std::move(socket)), close_timer_(socket_.get_executor()), protocol_(std::move(protocol)), logger_(std::move(logger)), label_(std::move(label)) {
    if (!logger_) logger_ = get_default_logger();
    // Set before any other thread can reach the socket: write then tries
    // the socket at once without ever blocking, and the asynchronous
    // operations never change the socket's state flags afterwards.
    error_code ec;
    socket_.non_blocking(true, ec);
    direct_writes_ = !ec;
}

tcp_transport::~tcp_transport() {
    error_code ignored;
    socket_.close(ignored);
}

protocol_ptr tcp_transport::current_protocol() const {
    std::lock_guard lock(mutex_);
    return protocol_;
}

// Takes mutex_ through get_logger and label, so it must not be called with the lock held.
void tcp_transport::log(int level, std::string const& text) const {
    auto logger = get_logger();
    if (logger && logger->should_log(level)) logger->stream(level) << label() << ": " << text << "\n";
}

// Posting means the handler never runs inside the caller's write, and the captured self keeps the
// transport alive until it has run. A handler that throws is logged and goes no further.
void tcp_transport::post_done(write_handler done, error_code ec) {
    if (!done) return;
    asio::post(socket_.get_executor(), [self = shared_from_this(), done = std::move(done), ec] {
        try {
            done(ec);
        } catch (std::exception const& e) {
            self->log(20, std::string("write handler failed: ") + e.what());
        }
    });
}

void tcp_transport::start() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        self->made();
        self->begin_reading();
    });
}

void tcp_transport::start_here() {
    made();
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->begin_reading(); });
}

void tcp_transport::made() {
    auto proto = current_protocol();
    if (!proto) return;
    // Set before connection_made, so that the callback can already write. If the callback throws,
    // reading still starts.
    proto->set_transport(shared_from_this());
    try {
        proto->connection_made();
    } catch (std::exception const& e) {
        log(20, std::string("connection_made failed: ") + e.what());
    }
}

void tcp_transport::begin_reading() {
    std::unique_lock lock(mutex_);
    if (!closed_) {
        reading_ = true;
        lock.unlock();
        do_read();
    }
}

void tcp_transport::do_read() {
    // The next read starts only after on_read has handed over this one's bytes, so read_buffer_ is
    // never overwritten while in use.
    socket_.async_read_some(asio::buffer(read_buffer_),
                            [self = shared_from_this()](error_code const& ec, std::size_t n) { self->on_read(ec, n); });
}

void tcp_transport::on_read(error_code const& ec, std::size_t count) {
    std::unique_lock lock(mutex_);
    if (closed_) return;
    if (!ec) {
        // Once closing, input is still read but discarded; reading on is how the peer's end is
        // noticed.
        bool const deliver = !closing_;
        auto proto = protocol_;
        // Callbacks run unlocked because they may call write or replace_protocol, which take
        // mutex_. The copied pointer keeps this protocol alive even if it replaces itself.
        lock.unlock();
        if (deliver && proto) {
            proto->buffer().append(read_buffer_.data(), count);
            try {
                proto->received_data_added_to_buffer();
            } catch (std::exception const& e) {
                log(20, std::string("protocol failed on received data: ") + e.what());
            }
        }
        lock.lock();
        // Checked again, as the connection may have closed while the lock was free.
        if (!closed_) {
            lock.unlock();
            do_read();
        }
        return;
    }
    if (ec == asio::error::operation_aborted) return;

    // The peer's side ended. Output already queued still goes out, then the
    // connection closes.
    reading_ = false;
    // False when lose_connection came first: the protocol asked for the close itself, so it is not
    // told of the end of input, and the timer is left to lose_connection.
    bool const tell = !closing_;
    // Set before input_closed runs, so writes made from that callback end with not_connected; only
    // output accepted earlier still goes out.
    closing_ = true;
    auto proto = protocol_;
    lock.unlock();
    if (ec != asio::error::eof) log(50, "connection error: " + ec.message());
    if (tell && proto) {
        try {
            proto->input_closed();
        } catch (std::exception const& e) {
            log(20, std::string("protocol failed on end of input: ") + e.what());
        }
    }
    if (ec != asio::error::eof) {
        close_now();
        return;
    }
    lock.lock();
    bool const idle = !writing_;
    lock.unlock();
    if (idle)
        close_now();
    else if (tell)
        arm_close_timer();
}

void tcp_transport::arm_close_timer() {
    // Setting a new expiry cancels an earlier wait, whose handler then sees an error and returns
    // without closing.
    close_timer_.expires_after(close_timeout);
    close_timer_.async_wait([self = shared_from_this()](error_code const& ec) {
        if (ec) return;
        self->log(50, "closing the connection: it did not end in time");
        self->close_now();
    });
}

void tcp_transport::write(std::string_view bytes, write_handler done) { write_impl(bytes, std::move(done), false); }

void tcp_transport::write_eager(std::string_view bytes, write_handler done) {
    write_impl(bytes, std::move(done), true);
}

void tcp_transport::write_impl(std::string_view bytes, write_handler done, bool eager) {
    std::unique_lock lock(mutex_);
    if (closed_ || closing_ || dropping_) {
        lock.unlock();
        post_done(std::move(done), asio::error::not_connected);
        return;
    }
    // Written as a subtraction so that the sum cannot overflow. With a limit of 100 and 70 queued,
    // a write of 40 gives 70 > 60 and drops the connection; a write of 30 still fits.
    if (bytes.size() > output_limit_ || queued_bytes_ > output_limit_ - bytes.size()) {
        // Refuses further writes until the posted drop closes the connection. The close is posted
        // because write may be called from any thread.
        dropping_ = true;
        lock.unlock();
        post_done(std::move(done), asio::error::no_buffer_space);
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->drop_for_output(); });
        return;
    }
    if (!writing_ && queue_.empty() && direct_writes_ && !bytes.empty()) {
        // Nothing is ahead of these bytes: hand them to the socket here
        // rather than through a task and an asynchronous write. Under the
        // lock, so close_now (which marks closed_ under it first) cannot
        // close the socket meanwhile. What the socket does not take now
        // goes the asynchronous way, as does any error.
        error_code ec;
        std::size_t const sent = socket_.send(asio::buffer(bytes.data(), bytes.size()), 0, ec);
        if (!ec && sent == bytes.size()) {
            lock.unlock();
            // An eager write's handler runs here, on the calling thread, once the lock is
            // released, so it may itself write again. Otherwise the handler is posted.
            if (!eager) {
                post_done(std::move(done), error_code());
            } else if (done) {
                try {
                    done(error_code());
                } catch (std::exception const& e) {
                    log(20, std::string("write handler failed: ") + e.what());
                }
            }
            return;
        }
        // After a partial send only the rest is queued: of 1000 bytes with 600 sent, 400 remain.
        // After an error all of them are queued, and the asynchronous write meets the error if it
        // persists.
        if (!ec) bytes.remove_prefix(sent);
    }
    // The bytes are copied, since the caller's view need not outlive this call.
    queue_.push_back({std::string(bytes), std::move(done)});
    queued_bytes_ += bytes.size();
    if (!writing_) {
        // Marked under the lock before the task is posted, so a write from another thread only
        // queues and no second chain starts.
        writing_ = true;
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->start_write(); });
    }
}

// Returns false, with done uncalled, unless the bytes can go first. Once it returns true, the
// caller must keep them valid until done is called: they are neither copied nor counted in
// queued_bytes_, so output_limit_ does not bound them.
bool tcp_transport::write_held(std::string_view bytes, write_handler done) {
    std::unique_lock lock(mutex_);
    if (closed_ || closing_ || dropping_ || writing_ || !queue_.empty() || !direct_writes_ || bytes.empty())
        return false;
    // Asked of the socket once and kept; the send thread needs it to wrap the duplicate
    // descriptor.
    if (!family_) {
        error_code ec;
        auto const local = socket_.local_endpoint(ec);
        if (ec) return false;
        family_ = local.protocol();
    }
    auto const protocol = *family_;
    // Under the lock, as a direct send: close_now cannot close the socket
    // (and its number go to another file) meanwhile. The duplicate keeps
    // the connection's file open until the send thread is done with it;
    // close_now's shutdown ends that write at once.
    int const fd = ::fcntl(socket_.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return false;
    // Later writes queue behind it (writing_), as behind an asynchronous
    // write.
    writing_ = true;
    // Released before the call because a stopped send thread invokes the handler inside write.
    lock.unlock();
    auto& context = asio::query(socket_.get_executor(), asio::execution::context);
    asio::use_service<send_thread>(context).write(
        fd, protocol, bytes, [self = shared_from_this(), done = std::move(done)](error_code const& ec) mutable {
            // The outcome arrives off the executor, so it is posted there before touching the
            // transport's write chain.
            asio::post(self->socket_.get_executor(), [self, ec, done = std::move(done)]() mutable {
                self->held_written(ec, std::move(done));
            });
        });
    return true;
}

void tcp_transport::held_written(error_code ec, write_handler done) {
    bool more = false;
    bool close_after = false;
    {
        std::lock_guard lock(mutex_);
        // Closed meanwhile: its shutdown is what ended the write.
        if (closed_) ec = asio::error::operation_aborted;
        more = !ec && !queue_.empty();
        // While more is queued writing_ stays true, so no direct send can slip in ahead of the
        // queue before start_write runs.
        if (!more) writing_ = false;
        close_after = !ec && closing_ && queue_.empty();
    }
    write_over(ec, {&done, 1}, more, close_after);
}

void tcp_transport::start_write() {
    std::vector<asio::const_buffer> buffers;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || queue_.empty()) {
            writing_ = false;
            return;
        }
        // With 100 writes queued, this one gathers 64 and the next takes the other 36.
        std::size_t const n = std::min(queue_.size(), max_gather);
        buffers.reserve(n);
        // The buffers point into the queued strings. Entries stay in place while write appends,
        // because a deque's push_back does not move existing elements.
        for (std::size_t i = 0; i < n; ++i) buffers.push_back(asio::buffer(queue_[i].bytes));
        // Tells close_now how many front entries it must leave alone, as the socket write still
        // refers to their bytes.
        in_flight_ = n;
    }
    asio::async_write(socket_, buffers,
                      [self = shared_from_this()](error_code const& ec, std::size_t) { self->on_write(ec); });
}

void tcp_transport::on_write(error_code const& ec) {
    std::vector<write_handler> finished;
    bool more = false;
    bool close_after = false;
    {
        std::lock_guard lock(mutex_);
        finished.reserve(in_flight_);
        // Removes just the entries of this write; those queued meanwhile wait for the next.
        // Handlers are collected here and called after unlocking, as they may write again.
        for (std::size_t i = 0; i < in_flight_ && !queue_.empty(); ++i) {
            queued_bytes_ -= queue_.front().bytes.size();
            finished.push_back(std::move(queue_.front().done));
            queue_.pop_front();
        }
        in_flight_ = 0;
        more = !ec && !closed_ && !queue_.empty();
        if (!more) writing_ = false;
        // True only for the write that empties the queue after a close was asked for, which is
        // what lets drained run.
        close_after = !ec && !closed_ && closing_ && queue_.empty();
    }
    write_over(ec, finished, more, close_after);
}

void tcp_transport::write_over(error_code const& ec, std::span<write_handler> finished, bool more, bool close_after) {
    // Handlers get their outcome before the connection closes or the next write starts, and one
    // that throws does not keep the others from running.
    for (auto& done : finished) {
        if (!done) continue;
        try {
            done(ec);
        } catch (std::exception const& e) {
            log(20, std::string("write handler failed: ") + e.what());
        }
    }
    if (ec) {
        // An aborted write comes from a close or a stop, so it is not logged as a failure.
        if (ec != asio::error::operation_aborted) log(50, "write failed: " + ec.message());
        close_now();
    } else if (more) {
        start_write();
    } else if (close_after) {
        drained();
    }
}

void tcp_transport::lose_connection() {
    {
        std::lock_guard lock(mutex_);
        if (closed_ || closing_) return;
        // Set on the calling thread, so writes made after this call are refused at once although
        // the closing itself is posted.
        closing_ = true;
    }
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        std::unique_lock lock(self->mutex_);
        if (self->closed_) return;
        // When a write is under way, its end sees closing_ and calls drained instead.
        bool const idle = !self->writing_;
        lock.unlock();
        // Armed before drained, which may close at once and cancel it; in the other order the
        // timer would keep a closed transport alive for its 30 seconds.
        self->arm_close_timer();
        if (idle) self->drained();
    });
}

// Everything queued is written and the connection is to close. While the
// peer may still send, end our side first and read on until it closes, so
// that data we never read does not make the system reset the connection
// and throw away the last of our output.
void tcp_transport::drained() {
    std::unique_lock lock(mutex_);
    if (closed_) return;
    bool const reading = reading_;
    lock.unlock();
    // With no read outstanding, nothing would report the peer's end, so there is nothing to wait
    // for.
    if (!reading) {
        close_now();
        return;
    }
    error_code ec;
    // The pending read then sees the peer close, and on_read calls close_now; failing that, the
    // timer does.
    socket_.shutdown(socket_type::shutdown_send, ec);
    if (ec) close_now();
}

void tcp_transport::drop_for_output() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
    }
    log(20, "dropping the connection: more than " + std::to_string(output_limit()) +
                " bytes of output queued (the peer does not read)");
    close_now();
}

// Ends the connection once, however many paths lead here: closed_ is tested and set under one
// lock. Handlers and connection_lost run after it is released.
void tcp_transport::close_now() {
    std::vector<write_handler> failed;
    protocol_ptr proto;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        reading_ = false;
        // Entries in flight stay for on_write to finish. With five queued and two in flight, the
        // fifth, fourth and third are taken, and the reversal below restores their order.
        while (queue_.size() > in_flight_) {
            queued_bytes_ -= queue_.back().bytes.size();
            failed.push_back(std::move(queue_.back().done));
            queue_.pop_back();
        }
        std::reverse(failed.begin(), failed.end());
        proto = std::move(protocol_);
        protocol_.reset();
    }
    close_timer_.cancel();
    error_code ignored;
    // Shutdown acts on the connection itself; close alone would leave it open through a duplicate
    // descriptor the send thread may hold.
    socket_.shutdown(socket_type::shutdown_both, ignored);
    socket_.close(ignored);
    // Posted, so these handlers do not run inside close_now, unlike connection_lost below.
    for (auto& done : failed) post_done(std::move(done), asio::error::operation_aborted);
    if (proto) {
        try {
            proto->connection_lost();
        } catch (std::exception const& e) {
            log(20, std::string("connection_lost failed: ") + e.what());
        }
    }
}

void tcp_transport::set_delay(bool delay) {
    // Runs at once when already on the executor, otherwise is queued there. The option is the
    // inverse of the argument: delay true turns no_delay off.
    asio::dispatch(socket_.get_executor(), [self = shared_from_this(), delay] {
        error_code ignored;
        self->socket_.set_option(asio::ip::tcp::no_delay(!delay), ignored);
    });
}

protocol_ptr tcp_transport::replace_protocol(protocol_ptr next) {
    std::lock_guard lock(mutex_);
    // After the swap, next holds the previous protocol, which goes back to the caller. Neither
    // protocol is notified and no transport is set on the new one.
    std::swap(protocol_, next);
    return next;
}

logger_ptr tcp_transport::get_logger() const {
    std::lock_guard lock(mutex_);
    return logger_;
}

void tcp_transport::set_logger(logger_ptr logger) {
    std::lock_guard lock(mutex_);
    // A null logger is ignored and the current one stays.
    if (logger) logger_ = std::move(logger);
}

std::string tcp_transport::label() const {
    std::lock_guard lock(mutex_);
    return label_;
}

void tcp_transport::set_label(std::string label) {
    std::lock_guard lock(mutex_);
    label_ = std::move(label);
}

std::size_t tcp_transport::output_limit() const {
    std::lock_guard lock(mutex_);
    return output_limit_;
}

void tcp_transport::set_output_limit(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    // Takes effect at the next write; output already queued above a lowered limit is not dropped
    // by this call.
    output_limit_ = bytes;
}

} // namespace kerrow
