#pragma once

// One TCP connection to one render engine: frames commands with request ids,
// writes them in sending order, hands each answer to the callback of its
// request, times out unanswered requests and fails everything when the link
// breaks. Single use: after a failure the creator makes a new object.
//
// No locks: every operation, completion and callback runs on the thread that
// runs the I/O context (the engine thread for sequencer::asio).

#include "plexo_engine/error.hpp"
#include "plexo_engine/timer.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tollary::plexo_engine {

using text_producer = std::function<std::string()>;
// Called exactly once per request that carried it: (success, answer) or
// (error, empty text).
using answer_callback = std::function<void(boost::system::error_code const&, std::string)>;
using connected_handler = std::function<void()>;
using disconnected_handler = std::function<void(boost::system::error_code)>;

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

    std::string const& host() const noexcept { return host_; }
    std::string const& port() const noexcept { return port_; }

private:
    using tcp = boost::asio::ip::tcp;

    // The text, or (when set) what makes it at writing time.
    struct queued_command {
        std::int64_t id;
        std::string text;
        text_producer producer;
    };
    // Answered or failed once `callback` is empty; such entries leave the
    // list when they reach its front.
    struct pending_request {
        std::int64_t id;
        answer_callback callback;
        bool awaiting_answer = true;
    };

    std::int64_t next_request_id() { return ++last_request_id_; }
    void enqueue(std::string text, text_producer producer, answer_callback callback);
    void start_write();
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
    std::deque<pending_request>::iterator find_pending(std::int64_t id);
    // Takes the callback out of a waiting entry and drops settled entries
    // from the front.
    answer_callback take_pending(std::deque<pending_request>::iterator it);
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
    std::vector<queued_command> outgoing_;
    std::int64_t last_request_id_ = 0;
    std::unique_ptr<abstract_timer> watchdog_;
    std::unique_ptr<abstract_timer> answer_timer_;
    std::int64_t connect_and_write_timeout_us_;
    std::int64_t answer_timeout_us_;
    disconnected_handler disconnected_;
    connected_handler connected_handler_;
    // By rising id, one after the other (ids are given out in sending
    // order); settled entries are taken off the front only.
    std::deque<pending_request> pending_;
    std::size_t pending_count_ = 0; // entries with a callback
    tcp::resolver::results_type endpoints_;
    tcp::resolver::results_type::const_iterator next_endpoint_;
};

// Seconds as whole microseconds (truncated); nothing when not finite or out
// of the signed 64-bit range.
std::optional<std::int64_t> seconds_to_microseconds(double seconds);

} // namespace tollary::plexo_engine
