#pragma once

// The two coroutines of a session and what each of them holds. Locals of the
// coroutine functions, so they go when a coroutine ends: the end callback
// last, after the socket, so that a session's end is told only once its
// connection is closed.

#include "outgoing_frame.hpp"
#include "stomp/async_queue.hpp"
#include "stomp/defer_callback.hpp"
#include "stomp/stomp_session.hpp"

#include "coro/yield.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tollary::plugin::stomp {

using frame_queue = async_queue<outgoing_frame>;
using frame_handler_list = std::vector<stomp_session::frame_handler>;

struct reader_args {
    std::shared_ptr<defer_callback> end;
    std::shared_ptr<boost::asio::ip::tcp::socket> socket;
    kerrow::logger_ptr logger;
    std::shared_ptr<stomp_session::subscription_list> subscriptions;
    std::weak_ptr<frame_handler_list> frame_handlers;
    std::weak_ptr<frame_queue> queue;
    mode reader_mode;
};

struct writer_args {
    std::shared_ptr<defer_callback> end;
    std::shared_ptr<boost::asio::ip::tcp::socket> socket;
    kerrow::logger_ptr logger;
    std::weak_ptr<frame_queue> queue;
};

void run_reader(coro::yield_context yield, reader_args args);
void run_writer(coro::yield_context yield, writer_args args);

// A frame whose header names and values are given as plain text: they reach
// the client as given, whatever backslashes they hold.
stomp_frame make_frame(stomp_command command, header_list headers, std::string body = std::string());

// "address:port" of the peer, or empty when the peer can no longer be read.
std::string peer_text(boost::asio::ip::tcp::socket const& socket);

// The wire form, for trace lines.
std::string wire_text(stomp_frame const& frame);

} // namespace tollary::plugin::stomp
