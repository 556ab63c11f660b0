#pragma once

// The line protocol of one TCP connection to an MVCP server: a queue of
// commands sent one at a time, each reply framed by its status line.

#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/line_receiver.hpp"
#include "mvcp/mvcp_request.hpp"

namespace tollary::plugin::mvcp {

class mvcp_factory;

enum class line_state { expect_status_line, expect_single_line, expect_lines_until_empty, idle };

// Runs on the event loop's strand of its connection (connection_made,
// line_received, connection_lost); requests may be queued from any thread.
// One lock guards the queue, the current request, the sink and the state;
// no callback runs under it. A requester whose callback throws has its
// command ended there (one level-20 line, nothing more of that reply
// reaches it), and the next command is sent.
class mvcp_protocol : public kerrow::line_receiver, public std::enable_shared_from_this<mvcp_protocol> {
public:
    // Framing limits: a longer line or collected reply drops the connection.
    static constexpr std::size_t max_line_length = 64 * 1024;
    static constexpr std::size_t max_reply_size = 64 * 1024 * 1024;

    mvcp_protocol(std::weak_ptr<mvcp_factory> factory, kerrow::logger_ptr logger);
    ~mvcp_protocol() override;

    std::string default_port() const override { return "5250"; }
    void connection_made() override;
    // Every request still waiting, and the one whose reply was awaited, gets
    // a failed reply (connection_ended_status).
    void connection_lost() override;

    // On an ended connection the request fails at once.
    void queue_request(mvcp_request request);
    // Drops what waits, silently; the current request stays.
    void clear_queue();
    // The sink of the next status line when no request is current (the
    // greeting).
    void set_sink(std::shared_ptr<multi_line_sink> sink);
    // Fails what waits (a new connection replaced this one) and ends it.
    void abandon();
    bool ended() const;
    line_state state() const;

protected:
    void line_received(char const* data, std::size_t length) override;
    void line_length_exceeded(std::size_t length) override;

private:
    void send_next(std::unique_lock<std::mutex>& lock);
    void finish_reply(std::unique_lock<std::mutex>& lock);
    void fail_pending(std::unique_lock<std::mutex>& lock);
    void drop_connection(std::string const& why);
    // The level-20 line of a requester's callback that threw.
    void log_requester_failure(std::string const& command, std::exception_ptr const& error) const;
    bool log(int level) const { return logger_ && logger_->should_log(level); }

    mutable std::mutex mutex_;
    line_state state_ = line_state::expect_status_line;
    std::deque<mvcp_request> queue_;
    std::shared_ptr<multi_line_sink> sink_;
    mvcp_request current_;
    std::size_t reply_bytes_ = 0;
    // The current request's callback threw during its reply.
    bool requester_failed_ = false;
    bool ended_ = false;
    kerrow::logger_ptr logger_;
    std::weak_ptr<mvcp_factory> factory_;
};

} // namespace tollary::plugin::mvcp
