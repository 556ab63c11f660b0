/*
 * Receives UDP datagrams on a port chosen by the system and hands their text to a handler. It
 * waits for readability through asio but reads with recvfrom, re-arming the wait before each read.
 * Only IPv4 datagrams from the address given to set_engine_address are passed on. A shared flag
 * tells a wait that completes late that the listener is gone.
 */
#include "plexo_video_core/udp_listener.hpp"

#include <sys/socket.h>

#include <cstring>

#include <netinet/in.h>

namespace tollary::plexo_engine {

// Port 0 lets the system pick a free port, which local_port then reports. The wait is started
// last, when the buffer and the flag it captures exist.
plexo_engine_udp_listener_impl::plexo_engine_udp_listener_impl(boost::asio::io_context& io)
    : buffer(std::make_shared<std::array<char, buffer_size>>()),
      socket(io, boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::any(), 0)),
      alive(std::make_shared<std::atomic<bool>>(true)) {
    buffer->fill(0);
    socket.non_blocking(true);
    start_receive();
}

// The flag is cleared before closing, because the cancelled wait still completes later and must
// not touch this object. The error code overload keeps the destructor from throwing.
plexo_engine_udp_listener_impl::~plexo_engine_udp_listener_impl() {
    alive->store(false);
    boost::system::error_code ignored;
    socket.close(ignored);
}

// Throws if the text is not an IPv4 address, and the previous address then stays in force.
boost::asio::ip::address_v4 plexo_engine_udp_listener_impl::set_engine_address(std::string const& address) {
    engine_address = boost::asio::ip::make_address_v4(address);
    return engine_address;
}

std::uint16_t plexo_engine_udp_listener_impl::local_port() { return socket.local_endpoint().port(); }

void plexo_engine_udp_listener_impl::set_datagram_handler(std::function<void(std::string)> h) {
    handler = std::move(h);
}

// One wait for a readable socket at a time; the datagram itself is read
// with recvfrom so that MSG_TRUNC tells an oversize one, which is dropped
// rather than handed on cut.
void plexo_engine_udp_listener_impl::start_receive() {
    socket.async_wait(boost::asio::ip::udp::socket::wait_read,
                      [this, alive = alive, buffer = buffer](boost::system::error_code const& ec) {
                          if (!alive->load())
                              return;
                          // Armed first: a handler's exception leaves the
                          // listener receiving.
                          if (socket.is_open())
                              start_receive();
                          if (!ec)
                              receive_one();
                      });
}

void plexo_engine_udp_listener_impl::receive_one() {
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    ssize_t const n = ::recvfrom(socket.native_handle(), buffer->data(), buffer->size(), MSG_TRUNC | MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &from_len);
    // A negative result includes a wake-up with nothing to read. With MSG_TRUNC the result is the
    // datagram's real length, so a value above the buffer size means it was cut.
    if (n < 0 || static_cast<std::size_t>(n) > buffer->size())
        return;
    if (from.ss_family != AF_INET || !handler)
        return;
    auto const* v4 = reinterpret_cast<sockaddr_in const*>(&from);
    // The socket address is in network byte order, while address_v4 takes the number in host
    // order.
    if (boost::asio::ip::address_v4(ntohl(v4->sin_addr.s_addr)) != engine_address)
        return;
    std::size_t const size = static_cast<std::size_t>(n);
    // The text ends at the first zero byte, or at the received size if there is none. The size
    // bound matters, because bytes of an earlier, longer datagram may still follow in the buffer.
    auto const* nul = static_cast<char const*>(std::memchr(buffer->data(), 0, size));
    std::string text(buffer->data(), nul ? static_cast<std::size_t>(nul - buffer->data()) : size);
    handler(std::move(text));
}

} // namespace tollary::plexo_engine
