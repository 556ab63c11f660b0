#pragma once

#include <memory>
#include <stdexcept>

#include <boost/asio/io_context.hpp>

#include "kerrow/protocols/protocol_factory.hpp"

namespace kerrow {

// The port could not be bound (in use, not allowed, out of range).
class bind_failed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A TCP port that accepts connections, each with a protocol from the
// factory. Connections already accepted live on after stop_listening.
class listening_port_base {
public:
    virtual ~listening_port_base();
    virtual void stop_listening() = 0;
    // The port number bound (useful after binding port 0).
    virtual int port() const = 0;
};

using listening_port_ptr = std::shared_ptr<listening_port_base>;

// Listens on `port` on every interface (IPv6 with IPv4 mapped where the
// system has it, else IPv4). SO_REUSEADDR is set, SO_REUSEPORT is not, so a
// second listener on the same port fails with bind_failed. Accepting and all
// connection callbacks run on `io`.
listening_port_ptr listen_tcp_asio(boost::asio::io_context& io, int port, protocol_factory_ptr factory);

} // namespace kerrow
