#pragma once

// Test support: the two ends of a TCP connection on 127.0.0.1, both on one
// context, connected when made, for tests of what a ready read does to
// the order of a loop's work.

#include <cstddef>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace kerrow::testing {

struct tcp_pair {
    explicit tcp_pair(boost::asio::io_context& io) : client(io), server(io) {
        namespace ip = boost::asio::ip;
        ip::tcp::acceptor acceptor(io, ip::tcp::endpoint(ip::address_v4::loopback(), 0));
        client.connect(acceptor.local_endpoint());
        acceptor.accept(server);
    }

    // A read of one byte on the server's end that notes 'r' in `order`
    // when it completes ('e' for an error); `send_byte` is the client's.
    void note_read(std::string& order) {
        server.async_read_some(boost::asio::buffer(&byte, 1),
                               [&order](boost::system::error_code const& ec, std::size_t) { order += ec ? 'e' : 'r'; });
    }
    std::size_t send_byte() { return boost::asio::write(client, boost::asio::buffer("x", 1)); }

    boost::asio::ip::tcp::socket client;
    boost::asio::ip::tcp::socket server;
    char byte = 0;
};

} // namespace kerrow::testing
