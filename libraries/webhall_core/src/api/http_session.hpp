#pragma once

#include "api/beast_types.hpp"
#include "api/response_adapter.hpp"
#include "api/webcall_adapter.hpp"
#include "kerrow/http/lookup.hpp"
#include "webhall_core/api/beast_webhall.hpp"

#include <boost/asio/basic_waitable_timer.hpp>

#include <array>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace tollary::plugin::webhall::api {

// The fields of a request that the connection reads itself, each the
// first of its name; they point into the parsed message.
struct request_fields {
    std::optional<std::string_view> expect, host, trailer, transfer_encoding, origin, if_match, if_none_match, accept;
    void read(request_message const& m);
};

// One connection: requests one after the other. Each step starts only
// from the completion of the one before, so the session needs no lock;
// callbacks from other threads re-enter through the stream's executor.
class http_session : public std::enable_shared_from_this<http_session> {
public:
    http_session(loop_socket socket, std::weak_ptr<kerrow::http::lookup_base> root,
                 server_settings const& settings);
    ~http_session();

    void start();
    // Half-closes the connection (once).
    void close();

private:
    using done_handler = std::function<void(boost::system::error_code)>;

    void reset();
    void end();
    // `after_answer`: the connection's last request was just answered.
    void read_header(bool after_answer);
    void read_header_bytes();
    void parse_header();
    void on_header(boost::system::error_code ec);
    bool check_header();
    void process();
    void on_lookup(kerrow::http::resource_ptr found, std::optional<kerrow::http::client_error> error);
    void check_etag();
    void on_etag(std::string text, std::exception_ptr error);
    void answer();
    void check_accept();
    void expect_continue();
    // An answer of the server's own: the resource's handler goes, its
    // body writes are refused.
    void refuse_resource_writes();
    void read_body();
    void on_body(boost::system::error_code ec);
    void body_done(boost::system::error_code ec);
    // Whether a streamed reply has sent its header.
    bool reply_begun() const;
    // Logs `text` and ends the connection without an answer.
    void abandon(std::string const& text);
    void drop_request();
    void await_reply();
    void send_reply();
    void keep_alive();

    // Own responses; `then` runs with the write's outcome. A final status
    // of write_status_only is a refusal: it says "Connection: close".
    void write_status_only(unsigned status, done_handler then, bool own = true);
    void write_text(unsigned status, std::string body, done_handler then);
    void write_client_error(kerrow::http::client_error const& e, done_handler then);
    // A 500 answer tells the client little: the log keeps the request and
    // what failed (the answer's text).
    void log_server_error(std::string_view text);
    template <class Message>
    void write_message(std::shared_ptr<Message> message, done_handler then);
    // A handler that fails with `text` on error, else runs `next`.
    done_handler step(std::string text, void (http_session::*next)());
    void fail(std::string const& text, boost::system::error_code ec);
    // Logs a step of the request at level 80.
    void note(std::string_view text);
    void trace_request();
    // Runs `f` on the session's executor (at once when already there).
    template <class F>
    void reenter(F&& f);

    using clock = std::chrono::steady_clock;
    // The deadline of the request under way (max: none); past it, the
    // connection closes and its operations end as timed out.
    void expire_after(clock::duration timeout);
    void wait_for_deadline();
    // An operation's outcome: a timeout when the deadline closed it.
    boost::system::error_code outcome(boost::system::error_code ec) const;

    connection_stream stream_;
    boost::asio::basic_waitable_timer<clock, boost::asio::wait_traits<clock>, loop_executor> deadline_timer_;
    clock::time_point deadline_ = clock::time_point::max();
    bool deadline_waiting_ = false;
    bool timed_out_ = false;
    beast::flat_buffer buffer_;
    // The fields of the request under way (before the parser: it goes last).
    field_arena request_arena_;
    std::optional<request_parser> parser_;
    std::shared_ptr<webcall_adapter> request_;
    std::unique_ptr<response_holder> holder_;
    kerrow::http::resource_ptr resource_;
    kerrow::http::body_handler_ptr handler_;
    std::shared_ptr<http_response_adapter> reply_;
    // The adapters of the last request, for the next, when nobody kept them.
    std::shared_ptr<webcall_adapter> spare_request_;
    std::shared_ptr<http_response_adapter> spare_reply_;
    std::weak_ptr<http_response_adapter> reply_watch_;
    std::array<char, 4096> body_buffer_{};
    std::weak_ptr<kerrow::http::lookup_base> root_;
    server_settings settings_; // without the root lookup (held weakly above)
    kerrow::logger_ptr logger_;
    std::string peer_;
    bool own_response_ = false;
    bool closed_ = false;
    bool no_timeouts_ = false;
    // The logger's level, read at the start of each request.
    int log_level_ = -1;
    bool logs(int level) const noexcept { return level <= log_level_; }
    kerrow::net::URI target_; // of the request under way
    request_fields fields_;   // of the request under way
};

} // namespace tollary::plugin::webhall::api
