/*
 * Runs a TCP connection to the render engine: requests are framed with an id, written in batches
 * and matched to their answers by that id. A request made before the link is up starts resolving
 * and connecting, and waits in the queue. After that, writes empty the queue one batch at a time
 * while a read loop passes complete answers to their callbacks. One timer guards resolving,
 * connecting and slow writes, another the wait for answers. Errors on the link go to
 * fail_connection, which fails the pending requests. Asynchronous handlers hold weak pointers, so
 * they do nothing once the object is gone.
 */
#include "plexo_engine/connection.hpp"

#include "plexo_engine/wire.hpp"

#include "coro/promise.hpp"
#include "kerrow/async/asyncore.hpp"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace tollary::plexo_engine {

// Cuts toward zero: 1.5 gives 1500000. NaN, infinities and counts outside the signed 64-bit range
// give nothing, as 1e13 seconds does (1e19 is above 2^63), because converting them to an integer
// is undefined.
std::optional<std::int64_t> seconds_to_microseconds(double seconds) {
    double const us = std::trunc(seconds * 1e6);
    // 2^63 is exactly representable; everything below it converts.
    if (!std::isfinite(us) || us >= 9223372036854775808.0 || us < -9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(us);
}

namespace {

std::int64_t checked_microseconds(double seconds, char const* what) {
    auto const us = seconds_to_microseconds(seconds);
    if (!us)
        throw std::invalid_argument(std::string(what) + " has no finite microsecond count");
    return *us;
}

// Writes what the socket takes without waiting; 0 when it takes nothing
// now or fails (the asynchronous write that follows meets the same error).
std::size_t send_now(int fd, std::string const& text) {
    // An interrupted call is retried. MSG_NOSIGNAL makes a write to a closed peer return an error
    // instead of raising SIGPIPE, which by default ends the process.
    for (;;) {
        ssize_t const n = ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return 0;
    }
}

} // namespace

// Throws std::invalid_argument for a timeout without a microsecond count. Socket, resolver and
// buffers are shared pointers because the handlers of running operations hold them too and may
// outlive this object.
plexo_engine_connection_impl::plexo_engine_connection_impl(std::string host, std::string port,
                                                           boost::asio::io_context& io,
                                                           double connect_and_write_timeout, double answer_timeout,
                                                           std::unique_ptr<abstract_timer_factory> timers)
    : host_(std::move(host)), port_(std::move(port)), write_buffer_(std::make_shared<std::string>()),
      read_buffer_(std::make_shared<std::string>()), io_(io), socket_(std::make_shared<tcp::socket>(io)),
      resolver_(std::make_shared<tcp::resolver>(io)),
      connect_and_write_timeout_us_(checked_microseconds(connect_and_write_timeout, "connect-and-write timeout")),
      answer_timeout_us_(checked_microseconds(answer_timeout, "answer timeout")) {
    watchdog_ = timers->create_timer(io_);
    answer_timer_ = timers->create_timer(io_);
}

// Weak pointers no longer lock here, so handlers still to come do not reach this object. The
// callbacks are called last, when the queue and the pending list are already empty.
plexo_engine_connection_impl::~plexo_engine_connection_impl() {
    boost::system::error_code ignored;
    if (socket_->is_open())
        socket_->close(ignored);
    resolver_->cancel();
    auto pending = take_all_pending();
    clear_queued();
    for (auto& callback : pending)
        callback(error::connection_terminated, std::string());
}

void plexo_engine_connection_impl::send(text_producer text, answer_callback callback) {
    enqueue(std::string(), std::move(text), std::move(callback));
}

void plexo_engine_connection_impl::send_text(std::string text, answer_callback callback) {
    enqueue(std::move(text), nullptr, std::move(callback));
}

// Ready text is framed into staged_ at once. A producer is stored with the current length of
// staged_, the place where its text belongs, and runs only when the write is built. A request
// without a callback gets the id -1 and is not kept pending.
void plexo_engine_connection_impl::enqueue(std::string&& text, text_producer&& producer, answer_callback&& callback) {
    if (queued_count_ + pending_count_ >= max_outstanding_requests) {
        // The engine is not keeping up: everything fails, this one too.
        fail_connection(error::connection_failed);
        if (callback)
            callback(error::connection_failed, std::string());
        return;
    }
    std::int64_t id = unanswered_request_id;
    if (callback) {
        id = next_request_id();
        start_answer_timer();
        pending_.emplace_back(id, std::move(callback));
        ++pending_count_;
    }
    if (producer)
        producers_.emplace_back(id, std::move(producer), staged_.size());
    else
        append_request(staged_, id, text);
    ++queued_count_;
    start_write();
}

void plexo_engine_connection_impl::clear_queued() noexcept {
    staged_.clear();
    producers_.clear();
    queued_count_ = 0;
}

// Starts the next write unless one is running. A batch keeps the order of the calls: with "1 a"
// and its NUL staged (4 bytes), a producer with id 2 at offset 4 and request 3 staged behind it,
// the buffer gets bytes 0 to 3, then the producer's frame, then the rest from 4.
void plexo_engine_connection_impl::start_write() {
    if (!connected_) {
        connect();
        return;
    }
    if (queued_count_ == 0 || writing_)
        return;
    // Set before the producers run, so a send from inside one only queues and does not start a
    // second write into the same buffer. The count is cleared here too, so such requests count
    // toward the next batch.
    writing_ = true;
    write_buffer_->clear();
    queued_count_ = 0;
    if (producers_.empty()) {
        // Texts only: the staged requests are the write, and the buffer's
        // storage stages the next one.
        write_buffer_->swap(staged_);
    } else {
        // A producer may send again: what it queues waits for the next write.
        std::string staged;
        staged.swap(staged_);
        std::vector<queued_producer> producers;
        producers.swap(producers_);
        std::size_t at = 0;
        for (auto& command : producers) {
            write_buffer_->append(staged, at, command.offset - at);
            at = command.offset;
            if (write_buffer_->size() > max_write_size)
                break;
            append_request(*write_buffer_, command.id, command.producer());
            if (write_buffer_->size() > max_write_size)
                break;
        }
        if (write_buffer_->size() <= max_write_size)
            write_buffer_->append(staged, at);
        // Their storage serves the next batch.
        producers.clear();
        // Only when no producer queued another one meanwhile: the swap would move it into the
        // local vector and lose it.
        if (producers_.empty())
            producers_.swap(producers);
        if (staged_.empty()) {
            staged.clear();
            staged_.swap(staged);
        }
    }
    if (write_buffer_->size() > max_write_size) {
        writing_ = false;
        write_buffer_->clear();
        fail_connection(error::connection_failed);
        return;
    }
    // The socket nearly always takes the whole buffer at once: it goes out
    // now, not when the completion of an asynchronous write has waited its
    // turn behind every ready I/O completion of the engine's loop. What is
    // queued meanwhile goes out together in one engine task right after
    // (tasks run ahead of I/O completions). Only a remainder waits for the
    // socket.
    std::weak_ptr<plexo_engine_connection_impl> weak = weak_from_this();
    std::size_t const sent = send_now(socket_->native_handle(), *write_buffer_);
    if (sent == write_buffer_->size()) {
        kerrow::add_task(
            io_,
            [weak] {
                if (auto self = weak.lock())
                    self->on_written_now();
            },
            "plexo engine: write what was queued");
        return;
    }
    // writing_ stays true until on_write_complete, so no later batch touches the buffer while this
    // write uses it.
    write_buffer_->erase(0, sent);
    boost::asio::async_write(*socket_, boost::asio::buffer(*write_buffer_),
                             [weak, socket = socket_, buffer = write_buffer_](boost::system::error_code const& ec,
                                                                               std::size_t) {
                                 if (auto self = weak.lock())
                                     self->on_write_complete(ec);
                             });
    start_failing_watchdog();
}

void plexo_engine_connection_impl::on_written_now() {
    writing_ = false;
    start_write();
}

void plexo_engine_connection_impl::on_write_complete(boost::system::error_code const& ec) {
    watchdog_->cancel();
    if (ec) {
        fail_connection(ec);
        return;
    }
    writing_ = false;
    start_write();
}

// Cancelling or re-arming the timer ends the wait with an error code, so only a wait that ran its
// full time fails the connection.
void plexo_engine_connection_impl::start_failing_watchdog() {
    std::weak_ptr<plexo_engine_connection_impl> weak = weak_from_this();
    watchdog_->expires_from_now(connect_and_write_timeout_us_);
    watchdog_->async_wait([weak](boost::system::error_code const& ec) {
        if (ec)
            return;
        if (auto self = weak.lock())
            self->fail_connection(error::connection_failed);
    });
}

void plexo_engine_connection_impl::connect() {
    if (connect_started_)
        return;
    // Throws std::bad_weak_ptr when not owned by a shared pointer, before
    // anything changes.
    std::weak_ptr<plexo_engine_connection_impl> weak = shared_from_this();
    // Nothing sets this back, so an object starts resolving at most once, however many requests
    // are queued before the link is up.
    connect_started_ = true;
    start_failing_watchdog();
    resolver_->async_resolve(host_, port_, tcp::resolver::address_configured,
                             [weak, resolver = resolver_](boost::system::error_code const& ec,
                                                          tcp::resolver::results_type endpoints) {
                                 if (auto self = weak.lock())
                                     self->on_resolved(ec, std::move(endpoints));
                             });
}

void plexo_engine_connection_impl::on_resolved(boost::system::error_code const& ec,
                                               tcp::resolver::results_type endpoints) {
    // A resolution that outlived the connection's failure starts nothing.
    if (failed_)
        return;
    if (ec) {
        fail_connection(ec);
        return;
    }
    watchdog_->cancel();
    endpoints_ = std::move(endpoints);
    next_endpoint_ = endpoints_.begin();
    if (next_endpoint_ == endpoints_.end()) {
        fail_connection(boost::asio::error::host_not_found);
        return;
    }
    start_connect();
}

// Closing ends the old socket's running operations. Their handlers still hold that socket, so
// comparing pointers tells a late completion from a current one.
void plexo_engine_connection_impl::fresh_socket() {
    boost::system::error_code ignored;
    socket_->close(ignored);
    socket_ = std::make_shared<tcp::socket>(io_);
}

// Tries one address under its own time limit: with 5 seconds and three silent addresses, giving up
// takes about 15. Here the watchdog replaces the socket and does not fail the connection; the
// closed attempt then completes with an error, and on_connect moves to the next address.
void plexo_engine_connection_impl::start_connect() {
    auto const endpoint = next_endpoint_->endpoint();
    ++next_endpoint_;
    std::weak_ptr<plexo_engine_connection_impl> weak = weak_from_this();
    watchdog_->expires_from_now(connect_and_write_timeout_us_);
    watchdog_->async_wait([weak](boost::system::error_code const& ec) {
        if (ec)
            return;
        if (auto self = weak.lock())
            self->fresh_socket();
    });
    auto used = socket_;
    used->async_connect(endpoint, [weak, used](boost::system::error_code const& ec) {
        if (auto self = weak.lock())
            self->on_connect(ec, used);
    });
}

void plexo_engine_connection_impl::on_connect(boost::system::error_code const& ec,
                                              std::shared_ptr<tcp::socket> const& used) {
    watchdog_->cancel();
    if (ec) {
        boost::system::error_code ignored;
        // The next attempt may use this same socket, since async_connect opens a closed one
        // itself.
        used->close(ignored);
        if (next_endpoint_ != endpoints_.end())
            start_connect();
        else
            fail_connection(ec);
        return;
    }
    if (used != socket_) {
        // The watchdog ended this attempt just as it succeeded.
        fail_connection(boost::asio::error::operation_aborted);
        return;
    }
    connected_ = true;
    // Requests queued while connecting go out before the handler runs. The handler is moved out
    // before its call, so it runs once.
    start_write();
    if (auto h = std::move(connected_handler_)) {
        connected_handler_ = nullptr;
        h();
    }
    // The first write or the handler may have failed or closed the connection, and then no read
    // may start on the replaced socket.
    if (connected_ && socket_ == used)
        async_read();
}

void plexo_engine_connection_impl::async_read() {
    std::weak_ptr<plexo_engine_connection_impl> weak = weak_from_this();
    boost::asio::async_read_until(
        *socket_, boost::asio::dynamic_buffer(*read_buffer_, max_answer_size), '\0',
        [weak, socket = socket_, buffer = read_buffer_](boost::system::error_code const& ec, std::size_t length) {
            if (auto self = weak.lock())
                self->on_read(ec, length);
        });
}

void plexo_engine_connection_impl::on_read(boost::system::error_code const& ec, std::size_t length) {
    if (ec) {
        // A buffer full without a NUL: the answer overran its bound.
        fail_connection(ec == boost::asio::error::not_found ? boost::system::error_code(error::protocol_violation)
                                                            : ec);
        return;
    }
    // Every answer the read brought is handled in this turn (one read often
    // brings a hundred), and the answer timer restarts once for them all.
    // Their stores form one batch: a coroutine waiting on several of them
    // is resumed once, not once per answer.
    coro::store_batch const batch;
    auto const held = read_buffer_;
    std::string_view const buffer(*held);
    std::size_t at = 0;
    // length includes the first NUL. With "7 ok" NUL "8 no" NUL "9 pa" in the buffer it is 5: the
    // answers span bytes 0 to 3 and 5 to 8, at ends at 10, and the erase below leaves "9 pa" for
    // the next read to complete.
    std::size_t end = length - 1;
    bool answered = false;
    for (;;) {
        bool const handled = dispatch_answer(buffer.substr(at, end - at), answered);
        at = end + 1;
        if (!handled || !connected_)
            break;
        end = buffer.find('\0', at);
        if (end == std::string_view::npos)
            break;
    }
    held->erase(0, at);
    if (answered && any_awaiting_answer())
        start_answer_timer();
    if (connected_)
        async_read();
}

// Returns false only after failing the connection. An id with no pending request, such as one that
// timed out, is skipped and leaves the timer alone. "ANSWER DELAYED" keeps the request pending for
// its real answer but takes it out of the answer timeout.
bool plexo_engine_connection_impl::dispatch_answer(std::string_view answer, bool& answered) {
    try {
        auto const parts = split(answer);
        auto const id = parse_request_id(parts.id_text);
        if (!id) {
            fail_connection(error::protocol_violation);
            return false;
        }
        auto const found = find_pending(*id);
        if (found == pending_.end())
            return true;
        if (!answered) {
            answered = true;
            stop_answer_timer();
        }
        if (parts.text == "ANSWER DELAYED") {
            found->awaiting_answer = false;
        } else {
            // Taken off the list before the call, since the callback may send again or close the
            // connection and so change pending_.
            auto callback = take_pending(found);
            callback(boost::system::error_code(), std::string(parts.text));
        }
        return true;
    } catch (boost::bad_lexical_cast const&) {
        fail_connection(error::protocol_violation);
        return false;
    }
}

bool plexo_engine_connection_impl::any_awaiting_answer() const {
    for (auto const& request : pending_)
        if (request.callback && request.awaiting_answer)
            return true;
    return false;
}

// With ids 10 to 14 pending, 12 is at begin() + 2, while 15 has distance 5 and is not found. An
// entry without a callback has already been completed.
plexo_engine_connection_impl::pending_list::iterator plexo_engine_connection_impl::find_pending(std::int64_t id) {
    // Ids are given out one after the other and entries leave only from
    // the front, so an entry's place is its distance from the first id.
    if (pending_.empty() || id < pending_.front().id ||
        static_cast<std::uint64_t>(id - pending_.front().id) >= pending_.size())
        return pending_.end();
    auto it = pending_.begin() + static_cast<std::ptrdiff_t>(id - pending_.front().id);
    if (!it->callback)
        return pending_.end();
    return it;
}

// Answers may come out of order, but positions must keep matching ids, so an entry in the middle
// only loses its callback. With 10, 11 and 12 pending, taking 11 leaves a gap; taking 10 then
// removes both, and 12 is the front. Iterators into the list are not valid afterwards.
answer_callback plexo_engine_connection_impl::take_pending(pending_list::iterator it) {
    auto callback = std::move(it->callback);
    it->callback = nullptr;
    --pending_count_;
    while (!pending_.empty() && !pending_.front().callback)
        pending_.pop_front();
    return callback;
}

std::vector<answer_callback> plexo_engine_connection_impl::take_all_pending() {
    std::vector<answer_callback> callbacks;
    callbacks.reserve(pending_count_);
    for (auto& request : pending_)
        if (request.callback)
            callbacks.push_back(std::move(request.callback));
    pending_.clear();
    pending_count_ = 0;
    return callbacks;
}

// One timer serves all requests. A new request does not extend a running timer, so the limit is
// not counted from each request.
void plexo_engine_connection_impl::start_answer_timer() {
    if (answer_timer_armed_)
        return;
    std::weak_ptr<plexo_engine_connection_impl> weak = weak_from_this();
    answer_timer_->expires_from_now(answer_timeout_us_);
    answer_timer_->async_wait([weak](boost::system::error_code const& ec) {
        if (ec)
            return;
        if (auto self = weak.lock())
            self->on_answer_timeout(ec);
    });
    answer_timer_armed_ = true;
}

void plexo_engine_connection_impl::stop_answer_timer() {
    answer_timer_->cancel();
    answer_timer_armed_ = false;
}

// Fails the requests that wait for an answer, also those sent after the timer started, but not the
// delayed ones; the connection stays open. A callback may change pending_, so no iterator is kept
// across it: after failing 10, upper_bound looks for the first id above 10, which works because
// ids grow along the list.
void plexo_engine_connection_impl::on_answer_timeout(boost::system::error_code const&) {
    auto self = shared_from_this();
    std::int64_t last = INT64_MIN;
    bool first = true;
    std::size_t timed_out = 0;
    for (;;) {
        auto it = first ? pending_.begin()
                        : std::upper_bound(pending_.begin(), pending_.end(), last,
                                           [](std::int64_t v, pending_request const& r) { return v < r.id; });
        while (it != pending_.end() && !(it->callback && it->awaiting_answer))
            ++it;
        if (it == pending_.end())
            break;
        first = false;
        last = it->id;
        auto callback = take_pending(it);
        callback(error::answer_timeout, std::string());
        ++timed_out;
    }
    answer_timer_armed_ = false;
    if (timed_out > 0 && unanswered_)
        unanswered_(error::answer_timeout, timed_out);
}

// The list, the queue and the socket are replaced before any callback runs, so a callback that
// sends or closes meets the failed state and not a half-changed one. The disconnected handler is
// moved out and so told once; unanswered_ gets the count only when no such handler is set.
void plexo_engine_connection_impl::fail_connection(boost::system::error_code const& ec) {
    auto callbacks = take_all_pending();
    clear_queued();
    connected_ = false;
    failed_ = true;
    fresh_socket();
    for (auto& callback : callbacks)
        callback(ec, std::string());
    unanswered_at_failure_ = callbacks.size();
    if (auto h = std::move(disconnected_)) {
        disconnected_ = nullptr;
        h(ec);
    } else if (!callbacks.empty() && unanswered_) {
        unanswered_(ec, callbacks.size());
    }
}

void plexo_engine_connection_impl::set_connected_handler(connected_handler h) { connected_handler_ = std::move(h); }

void plexo_engine_connection_impl::set_disconnected_handler(disconnected_handler h) { disconnected_ = std::move(h); }

// The handlers are dropped first, so closing reports no disconnect. Pending requests fail with
// connection_terminated, and their count goes to unanswered_ if that is set.
void plexo_engine_connection_impl::close() {
    auto const keep = weak_from_this().lock(); // a failed request may let go of the other holders
    disconnected_ = nullptr;
    connected_handler_ = nullptr;
    resolver_->cancel();
    watchdog_->cancel();
    fail_connection(error::connection_terminated);
}

// Asio throws a system_error when the socket is not open, as after a failure; the two functions
// below do the same.
std::string plexo_engine_connection_impl::local_address() { return socket_->local_endpoint().address().to_string(); }

std::uint16_t plexo_engine_connection_impl::local_port() { return socket_->local_endpoint().port(); }

std::string plexo_engine_connection_impl::remote_address() {
    return socket_->remote_endpoint().address().to_string();
}

} // namespace tollary::plexo_engine
