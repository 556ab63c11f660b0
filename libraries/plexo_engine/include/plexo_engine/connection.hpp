#pragma once

// One TCP connection to one render engine: frames commands with request ids,
// writes them in sending order, hands each answer to the callback of its
// request, times out unanswered requests and fails everything when the link
// breaks. Single use: after a failure the creator makes a new object.
//
// No locks: every operation, completion and callback runs on the thread that
// runs the I/O context (the engine thread for sequencer::asio).

#include "plexo_engine/error.hpp"
#include "plexo_engine/inline_function.hpp"
#include "plexo_engine/timer.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tollary::plexo_engine {

using text_producer = std::function<std::string()>;
// Called exactly once per request that carried it: (success, answer) or
// (error, empty text). Move-only; a callable of up to ten pointers' size
// is kept inside (one allocation less per request).
using answer_callback = inline_function<void(boost::system::error_code const&, std::string), 10 * sizeof(void*)>;
using connected_handler = std::function<void()>;
using disconnected_handler = std::function<void(boost::system::error_code)>;
// The error that failed a batch of requests together, and how many.
using unanswered_handler = std::function<void(boost::system::error_code, std::size_t)>;

class plexo_engine_connection {
public:
    // An empty callback sends the command with id -1 and reports nothing.
    virtual void send(text_producer text, answer_callback callback) = 0;
    // The same for a text that is there already.
    virtual void send_text(std::string text, answer_callback callback) {
        send([text = std::move(text)] { return text; }, std::move(callback));
    }
    // Starts resolving and connecting on the first call; later calls do nothing.
    virtual void connect() = 0;
    // Each handler is taken out before it is called, so it runs at most once.
    virtual void set_connected_handler(connected_handler h) = 0;
    virtual void set_disconnected_handler(disconnected_handler h) = 0;
    // Ends the connection for its owner: the socket closes and every request
    // still waiting fails with connection_terminated, without the
    // disconnected handler. (A coroutine waiting on an answer holds the
    // connection, so only this wakes it when the owner goes.)
    virtual void close() = 0;
    // Socket queries; boost::system::system_error when not open / connected.
    virtual std::string local_address() = 0;
    virtual std::uint16_t local_port() = 0;
    virtual std::string remote_address() = 0;
    virtual ~plexo_engine_connection() = default;
};

class plexo_engine_connection_impl : public plexo_engine_connection,
                                     public std::enable_shared_from_this<plexo_engine_connection_impl> {
public:
    // Timeouts in seconds, kept as whole microseconds; std::invalid_argument
    // when one has no finite microsecond count.
    plexo_engine_connection_impl(std::string host, std::string port, boost::asio::io_context& io,
                                 double connect_and_write_timeout, double answer_timeout,
                                 std::unique_ptr<abstract_timer_factory> timers);
    ~plexo_engine_connection_impl() override;

    plexo_engine_connection_impl(plexo_engine_connection_impl const&) = delete;
    plexo_engine_connection_impl& operator=(plexo_engine_connection_impl const&) = delete;

    void send(text_producer text, answer_callback callback) override;
    void send_text(std::string text, answer_callback callback) override;
    void connect() override;
    void set_connected_handler(connected_handler h) override;
    void set_disconnected_handler(disconnected_handler h) override;
    void close() override;
    std::string local_address() override;
    std::uint16_t local_port() override;
    std::string remote_address() override;

    // Called once for each batch of requests that failed together (an
    // answer time-out, a failed or closed connection), after their
    // callbacks: so a lost link is one log line, not one per request. A
    // failure that reaches the disconnected handler does not call it: the
    // handler reads the count from unanswered_at_failure().
    void set_unanswered_handler(unanswered_handler h) { unanswered_ = std::move(h); }
    // The requests that the connection's failure left without an answer.
    std::size_t unanswered_at_failure() const noexcept { return unanswered_at_failure_; }

    std::string const& host() const noexcept { return host_; }
    std::string const& port() const noexcept { return port_; }

private:
    using tcp = boost::asio::ip::tcp;

    // A command whose text is made at writing time; it goes out at
    // `offset` of the staged requests (before what was staged after it).
    struct queued_producer {
        queued_producer(std::int64_t id, text_producer&& producer, std::size_t offset)
            : id(id), producer(std::move(producer)), offset(offset) {}
        std::int64_t id;
        text_producer producer;
        std::size_t offset;
    };
    // Answered or failed once `callback` is empty; such entries leave the
    // list when they reach its front.
    struct pending_request {
        pending_request(std::int64_t id, answer_callback&& callback) : id(id), callback(std::move(callback)) {}
        std::int64_t id;
        answer_callback callback;
        bool awaiting_answer = true;
    };
    // By rising id; the front is taken off by moving `head_`, and the
    // storage serves again once everything is taken (a deque allocates a
    // block every few requests).
    class pending_list {
    public:
        using iterator = std::vector<pending_request>::iterator;
        using const_iterator = std::vector<pending_request>::const_iterator;
        iterator begin() noexcept { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
        iterator end() noexcept { return items_.end(); }
        const_iterator begin() const noexcept { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
        const_iterator end() const noexcept { return items_.end(); }
        bool empty() const noexcept { return head_ == items_.size(); }
        std::size_t size() const noexcept { return items_.size() - head_; }
        pending_request& front() { return items_[head_]; }
        void emplace_back(std::int64_t id, answer_callback&& callback) {
            // Taken entries give their room back once they are half of it.
            if (head_ >= 64 && head_ * 2 >= items_.size()) {
                items_.erase(items_.begin(), begin());
                head_ = 0;
            }
            items_.emplace_back(id, std::move(callback));
        }
        void pop_front() {
            if (++head_ == items_.size())
                clear();
        }
        void clear() noexcept {
            items_.clear();
            head_ = 0;
        }

    private:
        std::vector<pending_request> items_;
        std::size_t head_ = 0;
    };

    std::int64_t next_request_id() { return ++last_request_id_; }
    // The arguments are moved from.
    void enqueue(std::string&& text, text_producer&& producer, answer_callback&& callback);
    void start_write();
    // Drops everything that waits for a write.
    void clear_queued() noexcept;
    void on_write_complete(boost::system::error_code const& ec);
    void on_written_now();
    void on_resolved(boost::system::error_code const& ec, tcp::resolver::results_type endpoints);
    void start_connect();
    void on_connect(boost::system::error_code const& ec, std::shared_ptr<tcp::socket> const& used);
    void async_read();
    void on_read(boost::system::error_code const& ec, std::size_t length);
    // False when the answer broke the protocol (the connection has failed).
    // The first answer that matches a request stops the answer timer and
    // sets `answered`.
    bool dispatch_answer(std::string_view answer, bool& answered);
    void start_answer_timer();
    void stop_answer_timer();
    void on_answer_timeout(boost::system::error_code const& ec);
    bool any_awaiting_answer() const;
    // The entry of `id` that still waits, or end.
    pending_list::iterator find_pending(std::int64_t id);
    // Takes the callback out of a waiting entry and drops settled entries
    // from the front.
    answer_callback take_pending(pending_list::iterator it);
    // Every waiting callback, in id order; the list ends empty.
    std::vector<answer_callback> take_all_pending();
    void start_failing_watchdog();
    void fail_connection(boost::system::error_code const& ec);
    void fresh_socket();

    std::string host_;
    std::string port_;
    bool connect_started_ = false;
    bool writing_ = false;
    bool connected_ = false;
    bool failed_ = false;
    bool answer_timer_armed_ = false;
    std::shared_ptr<std::string> write_buffer_;
    std::shared_ptr<std::string> read_buffer_;
    boost::asio::io_context& io_;
    std::shared_ptr<tcp::socket> socket_;
    std::shared_ptr<tcp::resolver> resolver_;
    // What waits for the next write, in sending order: the framed requests
    // of texts (framed at once, so a text's storage goes back as soon as
    // it is sent), the producers between them, and how many commands that
    // is in all.
    std::string staged_;
    std::vector<queued_producer> producers_;
    std::size_t queued_count_ = 0;
    std::int64_t last_request_id_ = 0;
    std::unique_ptr<abstract_timer> watchdog_;
    std::unique_ptr<abstract_timer> answer_timer_;
    std::int64_t connect_and_write_timeout_us_;
    std::int64_t answer_timeout_us_;
    disconnected_handler disconnected_;
    unanswered_handler unanswered_;
    std::size_t unanswered_at_failure_ = 0;
    connected_handler connected_handler_;
    // By rising id, one after the other (ids are given out in sending
    // order); settled entries are taken off the front only.
    pending_list pending_;
    std::size_t pending_count_ = 0; // entries with a callback
    tcp::resolver::results_type endpoints_;
    tcp::resolver::results_type::const_iterator next_endpoint_;
};

// Seconds as whole microseconds (truncated); nothing when not finite or out
// of the signed 64-bit range.
std::optional<std::int64_t> seconds_to_microseconds(double seconds);

} // namespace tollary::plexo_engine
