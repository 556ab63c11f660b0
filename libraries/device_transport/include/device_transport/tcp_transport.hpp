#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "device_transport/transport.hpp"

namespace tollary::device_transport {

// The byte transport of a TCP listener that serves one client at a time.
// A second client that connects while one is served is accepted and shut
// at once; the served one is not disturbed. Each read (at most 512 bytes)
// goes to the receiver as one byte string; writes go to the served client
// in call order and are dropped while there is none.
//
// write and close may be called from any thread: they post their work onto
// the I/O context, where all socket work happens.
class tcp_transport : public transport {
public:
    // Opens, binds and listens (backlog 0, no socket options); failures are
    // boost::system::system_error naming "open", "bind" or "listen". Port 0
    // takes a port the system chooses (local_port).
    tcp_transport(transport& receiver, boost::asio::io_context& io, std::uint16_t port, kerrow::logger_ptr logger,
                  boost::asio::ip::address_v4 address = boost::asio::ip::address_v4::any());
    // Closes, as close does, so that no client reaches a receiver that is
    // going away.
    ~tcp_transport() override;

    void write(std::string const& bytes) override;
    // Stops accepting and shuts the served connection down; later writes
    // and closes do nothing.
    void close() override;

    // The listening port; system_error "local_endpoint" after close.
    std::uint16_t local_port() const;

    static constexpr std::size_t read_size = 512;

    struct impl;

private:
    std::shared_ptr<impl> impl_;
    std::uint16_t port_ = 0;
};

} // namespace tollary::device_transport
