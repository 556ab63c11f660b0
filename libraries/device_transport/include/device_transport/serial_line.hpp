#pragma once

// Opening a serial device and setting its speed, framing and raw mode: the
// one termios code of the system. The device links' transports, the
// Intelligent Interface link, the story reader's port and the GPI boxes'
// stream all open and set up their lines here; each keeps its own error
// texts and its own modem-line handling.

#include <termios.h>

#include <cstdint>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>

namespace tollary::device_transport {

enum class line_parity { none, odd, even, mark, space };
// termios has no one and a half stop bits: lines asked for them are refused.
enum class line_stop_bits { one, one_and_a_half, two };
enum class line_flow { none, software, hardware };

struct line_settings {
    std::int64_t baud_rate = 9600;
    unsigned character_size = 8;
    line_parity parity = line_parity::none;
    line_stop_bits stop_bits = line_stop_bits::one;
    line_flow flow = line_flow::none;
};

// Opens the device for reading and writing, non-blocking, never as the
// controlling terminal, closed on exec; when `exclusive`, later opens (but
// root's) are refused while it stays open. The descriptor, or -1 with
// errno set.
int open_serial_device(std::string const& path, bool exclusive) noexcept;

// Both directions of `block` at `rate`; false (nothing changed) for a rate
// termios has no speed code for.
bool set_line_speed(termios& block, std::int64_t rate) noexcept;
// The output rate of `block`, 0 for a speed code of no rate.
std::int64_t line_speed(termios const& block) noexcept;

// Flow control of `block`: XON/XOFF both ways (0x11 and 0x13), RTS/CTS, or
// neither.
void set_line_flow(termios& block, line_flow flow) noexcept;

// Raw mode into `block` (no line editing, echo, signals or byte
// translation; a read returns once a byte is there), the receiver on and
// modem status ignored, then the settings' framing, flow control and
// speed. With a parity bit the input is checked and a byte that fails
// comes as NUL; without one, bytes with framing errors are dropped. What
// it does not name keeps its value. False (nothing changed) when termios
// cannot express the settings: a rate without speed code, a character
// size outside 5 to 8, one and a half stop bits.
bool set_raw_line(termios& block, line_settings const& settings) noexcept;

// set_raw_line on the device's current settings, written back at once
// (after plain raw 8N1 at that rate, as some devices refuse a request that
// asks again for what they could not keep).
// 0, or the errno of the step that failed (EOPNOTSUPP for one and a half
// stop bits, EINVAL for other settings termios cannot express).
int configure_serial_line(int fd, line_settings const& settings) noexcept;

// The device opened (not exclusive) and configured, as an asio serial
// port: boost::system::system_error "open" or "set_option" (the device
// closed again).
boost::asio::serial_port open_serial_port(boost::asio::io_context& io, std::string const& path,
                                          line_settings const& settings);

} // namespace tollary::device_transport
