#pragma once

// Test support: the two ends of a TCP connection on 127.0.0.1, both on one
// context, connected when made, for tests of what a ready read does to
// the order of a loop's work.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace kerrow::testing {

struct tcp_pair {
    explicit tcp_pair(boost::asio::io_context& io) : client(io), server(io) {
        namespace ip = boost::asio::ip;
        ip::tcp::acceptor acceptor(io, ip::tcp::endpoint(ip::address_v4::loopback(), 0));
        client.connect(acceptor.local_endpoint());
        acceptor.accept(server);
    }

    boost::asio::ip::tcp::socket client;
    boost::asio::ip::tcp::socket server;
};

} // namespace kerrow::testing
