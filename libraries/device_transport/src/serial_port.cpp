#include "device_transport/serial_port.hpp"

#include "device_transport/serial_line.hpp"

#include <array>
#include <atomic>
#include <stdexcept>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

namespace tollary::device_transport {

namespace asio = boost::asio;

// Everything the completions touch lives here and is held by each pending
// handler, so a handler never outlives what it uses. The port is released
// by close; a completion that finds it gone ends its chain silently.
struct serial_port::impl : std::enable_shared_from_this<serial_port::impl> {
    impl(transport& r, kerrow::logger_ptr l, asio::io_context& io, failure_callback f)
        : receiver(&r), logger(std::move(l)), strand(asio::make_strand(io)), on_failure(std::move(f)) {}

    transport* receiver;
    kerrow::logger_ptr logger;
    asio::strand<asio::io_context::executor_type> strand;
    failure_callback on_failure;
    std::unique_ptr<asio::serial_port> port;
    // Set at once by close, so that no read completing meanwhile reaches
    // the receiver.
    std::atomic<bool> closed{false};

    std::array<char, read_size> input{};
    std::string output;    // waiting to be sent
    std::string in_flight; // being sent
    bool writing = false;
    // After a failed write nothing more is sent: later bytes are dropped
    // rather than kept without bound.
    bool write_failed = false;

    void log_failure(io_direction direction, boost::system::error_code const& ec) {
        std::string text = ec.message();
        if (logger && logger->should_log(20)) logger->write(20, text + "\n");
        if (on_failure) on_failure(direction, text);
    }

    void start_read() {
        port->async_read_some(asio::buffer(input),
                              asio::bind_executor(strand, [self = shared_from_this()](
                                                              boost::system::error_code const& ec, std::size_t n) {
                                  self->on_read(ec, n);
                              }));
    }

    void on_read(boost::system::error_code const& ec, std::size_t n) {
        if (!port || closed) return;
        if (ec) {
            log_failure(io_direction::read, ec);
            return;
        }
        receiver->write(std::string(input.data(), n));
        if (port && !closed) start_read();
    }

    void queue(std::string const& bytes) {
        if (!port || bytes.empty()) return;
        if (write_failed) {
            if (logger && logger->should_log(95))
                logger->write(95, "Dropping " + std::to_string(bytes.size()) + " bytes: writing stopped\n");
            return;
        }
        output += bytes;
        if (!writing) start_write();
    }

    void start_write() {
        writing = true;
        in_flight.swap(output);
        output.clear();
        asio::async_write(*port, asio::buffer(in_flight),
                          asio::bind_executor(strand, [self = shared_from_this()](
                                                          boost::system::error_code const& ec, std::size_t) {
                              self->on_write(ec);
                          }));
    }

    void on_write(boost::system::error_code const& ec) {
        if (!port) return;
        in_flight.clear();
        if (ec) {
            write_failed = true;
            writing = false;
            output.clear();
            log_failure(io_direction::write, ec);
            return;
        }
        if (output.empty())
            writing = false;
        else
            start_write();
    }

    void release() {
        if (!port) return;
        boost::system::error_code ignored;
        port->close(ignored);
        port.reset();
        output.clear();
    }
};

namespace {

line_parity checked_parity(int v) {
    if (v < 0 || v > 2) throw std::out_of_range("invalid parity value");
    return v == serial_port::parity_odd    ? line_parity::odd
           : v == serial_port::parity_even ? line_parity::even
                                           : line_parity::none;
}

line_stop_bits checked_stop_bits(int v) {
    if (v < 0 || v > 2) throw std::out_of_range("invalid stop_bits value");
    return v == serial_port::stop_bits_two              ? line_stop_bits::two
           : v == serial_port::stop_bits_one_and_a_half ? line_stop_bits::one_and_a_half
                                                        : line_stop_bits::one;
}

unsigned checked_character_size(unsigned v) {
    if (v < 5 || v > 8) throw std::out_of_range("invalid character_size value");
    return v;
}

line_flow checked_flow_control(int v) {
    if (v < 0 || v > 2) throw std::out_of_range("invalid flow_control value");
    return v == serial_port::flow_software   ? line_flow::software
           : v == serial_port::flow_hardware ? line_flow::hardware
                                             : line_flow::none;
}

} // namespace

serial_port::serial_port(transport& receiver, kerrow::logger_ptr logger, asio::io_context& io,
                         std::string const& port_name, unsigned baud_rate, int parity, int stop_bits,
                         unsigned character_size, int flow_control, failure_callback on_failure)
    : transport(logger), impl_(std::make_shared<impl>(receiver, logger, io, std::move(on_failure))) {
    line_settings settings;
    settings.parity = checked_parity(parity);
    settings.stop_bits = checked_stop_bits(stop_bits);
    settings.character_size = checked_character_size(character_size);
    settings.flow = checked_flow_control(flow_control);
    settings.baud_rate = baud_rate;
    impl_->port = std::make_unique<asio::serial_port>(open_serial_port(io, port_name, settings));
    asio::post(impl_->strand, [self = impl_] {
        if (self->port && !self->closed) self->start_read();
    });
}

serial_port::~serial_port() { close(); }

void serial_port::write(std::string const& bytes) {
    if (impl_->closed) return;
    asio::post(impl_->strand, [self = impl_, bytes] { self->queue(bytes); });
}

void serial_port::close() {
    if (impl_->closed.exchange(true)) return;
    asio::post(impl_->strand, [self = impl_] { self->release(); });
}

} // namespace tollary::device_transport
