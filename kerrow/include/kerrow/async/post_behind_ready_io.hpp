#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <utility>

namespace kerrow {

// Posts `handler` to `context` by way of a first handler that posts it:
// asio queues the I/O completions its epoll finds behind every handler
// posted before that epoll, so work in pieces that posted its next piece
// straight away kept a client's read, ready meanwhile, waiting behind that
// whole piece too. Through the first hop the piece goes behind the
// completions found while the handlers ahead of it ran.
template <class Handler> void post_behind_ready_io(boost::asio::io_context& context, Handler&& handler) {
    boost::asio::post(context, [&context, h = std::forward<Handler>(handler)]() mutable {
        boost::asio::post(context, std::move(h));
    });
}

} // namespace kerrow
