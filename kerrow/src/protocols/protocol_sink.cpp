/*
 * Passes a stream's output to a transport in pieces of at most max_write bytes. The transport is
 * held weakly, so an unfinished stream does not keep it alive.
 */
#include "kerrow/protocols/protocol_sink.hpp"

#include <algorithm>

#include <boost/asio/error.hpp>

#include "kerrow/protocols/transport.hpp"

namespace kerrow {

protocol_sink::protocol_sink(std::weak_ptr<transport> t, std::function<void()> wait, write_handler done)
    : transport_(std::move(t)), wait_(std::move(wait)), done_(std::move(done)) {}

std::streamsize protocol_sink::write(char const* bytes, std::streamsize count) {
    std::streamsize written = 0;
    while (written < count) {
        auto const piece = std::min(max_write, count - written);
        // Locked anew for each piece, since the transport may go while wait_ runs.
        if (auto t = transport_.lock())
            t->write_eager(std::string_view(bytes + written, static_cast<std::size_t>(piece)), done_);
        else if (done_)
            done_(make_error_code(boost::asio::error::not_connected));
        if (wait_) wait_();
        written += piece;
    }
    // The full count is returned even when pieces failed; failures reach only done_, which every
    // piece shares.
    return count;
}

} // namespace kerrow
