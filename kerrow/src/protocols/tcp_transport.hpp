#pragma once

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "kerrow/protocols/transport.hpp"

namespace kerrow {

// The transport of one accepted TCP connection. Socket operations and the
// protocol's callbacks run on the socket's strand; write and the setters may
// be called from any thread.
class tcp_transport final : public transport, public std::enable_shared_from_this<tcp_transport> {
public:
    using socket_type = boost::asio::ip::tcp::socket;

    // How long a closing connection may take to write its last output and
    // to see the peer close, before it is closed hard.
    static constexpr std::chrono::seconds close_timeout{30};

    tcp_transport(socket_type socket, protocol_ptr protocol, logger_ptr logger, std::string label);
    ~tcp_transport() override;

    // Calls connection_made and starts reading, both on the socket's
    // executor.
    void start();
    // Calls connection_made on the calling thread before it returns, then
    // starts reading on the executor. Only before anything else can reach
    // the transport.
    void start_here();

    void write(std::string_view bytes, write_handler done) override;
    void write_eager(std::string_view bytes, write_handler done) override;
    // From the io_context's send_thread, through a duplicate of the socket.
    bool write_held(std::string_view bytes, write_handler done) override;
    void set_delay(bool delay) override;
    protocol_ptr replace_protocol(protocol_ptr next) override;
    void lose_connection() override;
    logger_ptr get_logger() const override;
    void set_logger(logger_ptr logger) override;
    std::string label() const override;
    void set_label(std::string label) override;
    std::size_t output_limit() const override;
    void set_output_limit(std::size_t bytes) override;

private:
    struct pending {
        std::string bytes;
        write_handler done;
    };

    void made();
    void begin_reading();
    void do_read();
    void on_read(boost::system::error_code const& ec, std::size_t count);
    void start_write();
    void on_write(boost::system::error_code const& ec);
    void held_written(boost::system::error_code ec, write_handler done);
    // The end of a socket write: its handlers, then the next write, the
    // close it waited for, or the close its failure means.
    void write_over(boost::system::error_code const& ec, std::span<write_handler> finished, bool more,
                    bool close_after);
    void drained();
    void arm_close_timer();
    void drop_for_output();
    void close_now();
    protocol_ptr current_protocol() const;
    void log(int level, std::string const& text) const;
    void post_done(write_handler done, boost::system::error_code ec);
    void write_impl(std::string_view bytes, write_handler done, bool eager);

    socket_type socket_;
    boost::asio::steady_timer close_timer_;
    std::array<char, 16 * 1024> read_buffer_;

    mutable std::mutex mutex_;
    protocol_ptr protocol_;
    logger_ptr logger_;
    std::string label_;
    std::deque<pending> queue_;
    std::size_t in_flight_ = 0;    // entries of queue_ being written
    std::size_t queued_bytes_ = 0; // bytes in queue_, in flight included
    std::size_t output_limit_ = default_output_limit;
    bool writing_ = false;  // a write is posted or in flight
    bool closing_ = false;  // close once the output is written
    bool dropping_ = false; // output over the limit: drop is posted
    bool closed_ = false;
    bool reading_ = false;
    bool direct_writes_ = false; // the socket is non-blocking: write may send at once
    std::optional<boost::asio::ip::tcp> family_; // the socket's, once a held write asked
};

} // namespace kerrow
