#pragma once

// Receives the engine's clip feedback datagrams on an ephemeral UDP port and
// hands the text of each one from the engine's address to one handler.
// Everything runs on the thread that runs the I/O context.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

namespace tollary::plexo_engine {

class plexo_engine_udp_listener {
public:
    // Only datagrams from this dotted IPv4 address are delivered from now
    // on; boost::system::system_error (invalid argument) leaves the old one.
    virtual boost::asio::ip::address_v4 set_engine_address(std::string const& address) = 0;
    // system_error ("local_endpoint") when closed.
    virtual std::uint16_t local_port() = 0;
    virtual void set_datagram_handler(std::function<void(std::string)> handler) = 0;
    virtual ~plexo_engine_udp_listener() = default;
};

class plexo_engine_udp_listener_impl : public plexo_engine_udp_listener {
public:
    static constexpr std::size_t buffer_size = 1024;

    // Binds 0.0.0.0 on a port the system chooses and starts receiving.
    explicit plexo_engine_udp_listener_impl(boost::asio::io_context& io);
    ~plexo_engine_udp_listener_impl() override;
    plexo_engine_udp_listener_impl(plexo_engine_udp_listener_impl const&) = delete;
    plexo_engine_udp_listener_impl& operator=(plexo_engine_udp_listener_impl const&) = delete;

    boost::asio::ip::address_v4 set_engine_address(std::string const& address) override;
    std::uint16_t local_port() override;
    void set_datagram_handler(std::function<void(std::string)> handler) override;

private:
    void start_receive();
    void receive_one();

    std::shared_ptr<std::array<char, buffer_size>> buffer;
    std::function<void(std::string)> handler;
    boost::asio::ip::address_v4 engine_address;
    boost::asio::ip::udp::socket socket;
    std::shared_ptr<std::atomic<bool>> alive;
};

} // namespace tollary::plexo_engine
