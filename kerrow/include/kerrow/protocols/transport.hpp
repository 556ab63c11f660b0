#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/protocol.hpp"

namespace kerrow {

// One connection. write may be called from any thread; writes go out in the
// order of the calls, one socket write in flight at a time, and the bytes of
// two writes never interleave. The other operations are for the protocol's
// callbacks (which run on the transport's executor) or any thread.
class transport {
public:
    // Output queued and not yet written after which the connection is
    // dropped: a peer that does not read must not make us hold unbounded
    // memory.
    static constexpr std::size_t default_output_limit = 16 * 1024 * 1024;

    virtual ~transport();

    virtual void write(std::string_view bytes, write_handler done = write_handler()) = 0;
    // As write, except that `done` may run before this returns when the
    // bytes leave at once. For callers whose handler only marks the write
    // finished (it must not write again from inside).
    virtual void write_eager(std::string_view bytes, write_handler done);
    // Hands long bytes that stay valid until `done` has run to a thread of
    // the transport's own, which writes them all (a socket on loopback does
    // the receiving side's work inside each send: a loop writing megabytes
    // to listeners did it between its other work). Only when nothing is
    // queued or in flight; false, and nothing done, when the transport
    // cannot (the caller then writes the bytes itself). `done` is posted to
    // the transport's executor, never run inside the call; writes after
    // this one go out after it.
    virtual bool write_held(std::string_view bytes, write_handler done);

    // The boolean switch: true (the default) lets the system gather small
    // writes (Nagle); false sends each write at once (TCP_NODELAY), which
    // line protocols want.
    virtual void set_delay(bool delay) = 0;

    // Makes `next` receive the connection's data and its end from now on;
    // returns the protocol that received them before. It does not call
    // connection_made or connection_lost on either.
    virtual protocol_ptr replace_protocol(protocol_ptr next) = 0;

    // Closes once the queued output is written.
    virtual void lose_connection() = 0;

    virtual logger_ptr get_logger() const = 0;
    virtual void set_logger(logger_ptr logger) = 0;

    // Names the connection ("address:port" of the peer at first).
    virtual std::string label() const = 0;
    virtual void set_label(std::string label) = 0;

    virtual std::size_t output_limit() const = 0;
    virtual void set_output_limit(std::size_t bytes) = 0;
};

using transport_ptr = std::shared_ptr<transport>;

} // namespace kerrow
