#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "device_transport/transport.hpp"

namespace tollary::device_transport {

enum class io_direction { read, write };

// Tells a transport's owner that one direction stopped, with the error's
// text. Called at most once per direction, on the transport's I/O context.
using failure_callback = std::function<void(io_direction direction, std::string const& text)>;

// The byte transport of a serial line (a device path: /dev/ttyS0,
// /dev/ttyUSB0, a pty). Reads run continuously on the I/O context and every
// read is handed to the receiver at once, as one byte string; writes are
// queued and sent in call order, one device write in flight.
//
// write and close may be called from any thread: they post their work onto
// the I/O context, where all device access happens.
class serial_port : public transport {
public:
    // Numeric values of the line options.
    enum parity_value { parity_none = 0, parity_odd = 1, parity_even = 2 };
    enum stop_bits_value { stop_bits_one = 0, stop_bits_one_and_a_half = 1, stop_bits_two = 2 };
    enum flow_control_value { flow_none = 0, flow_software = 1, flow_hardware = 2 };

    // Checks the option values first (std::out_of_range "invalid parity
    // value", "invalid stop_bits value", "invalid character_size value"
    // (5 to 8), "invalid flow_control value"), then opens the device and
    // sets the line (open_serial_port: boost::system::system_error "open",
    // or "set_option" when the device refuses; termios has no one and a
    // half stop bits, so that value is always refused there).
    serial_port(transport& receiver, kerrow::logger_ptr logger, boost::asio::io_context& io,
                std::string const& port_name, unsigned baud_rate, int parity, int stop_bits,
                unsigned character_size, int flow_control, failure_callback on_failure = failure_callback());
    // Releases the device, as close does.
    ~serial_port() override;

    void write(std::string const& bytes) override;
    void close() override;

    // Bytes taken off the line by one read at most.
    static constexpr std::size_t read_size = 512;

private:
    struct impl;
    std::shared_ptr<impl> impl_;
};

} // namespace tollary::device_transport
