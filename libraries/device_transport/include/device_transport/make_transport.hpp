#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>

#include "device_transport/serial_port.hpp"
#include "device_transport/transport.hpp"
#include "trevo/node.hpp"

namespace tollary::device_transport {

// The serial values a caller falls back to when its settings name none.
struct serial_port_settings {
    std::int32_t baudrate = 9600;
    std::int32_t parity = 0;
    std::string stopbits = "1";
    std::int32_t bytesize = 8;
    std::string flow_control = "none";
};

// A serial setting that cannot be used: "Invalid NAME: MESSAGE at: PATH",
// PATH being the serial settings node's.
class bad_serial_settings_exception : public std::runtime_error {
public:
    bad_serial_settings_exception(std::string const& name, std::string const& path, std::string const& message);
};

// Reads the serial values below the child element serial_settings of the
// settings node when there is one, else below the settings node itself.
// Reads only; nothing is created.
class serial_settings_reader {
public:
    serial_settings_reader(trevo::node const& settings, serial_port_settings defaults);

    std::int32_t baudrate() const;
    // 0 none, 1 odd, 2 even.
    int parity() const;
    // "1", "1.5", "2" as the serial_port values 0, 1, 2.
    int stopbits() const;
    std::int32_t bytesize() const;
    // "none", "software", "hardware" as 0, 1, 2.
    int flow_control() const;

    // The child's flattened text (else the default) as a signed 32-bit
    // decimal: an optional sign and digits, nothing else ("wrong datatype").
    std::int32_t read_int(std::string const& name, std::int32_t default_value) const;
    std::string read_text(std::string const& name, std::string const& default_value) const;

    trevo::node const& node() const noexcept { return node_; }

private:
    trevo::node node_;
    serial_port_settings defaults_;
};

// A TCP port text: an optional sign and decimal digits, at most 65535; "-"
// negates modulo 65536. Nothing for anything else; `error` then says why.
std::optional<std::uint16_t> parse_tcp_port(std::string const& text, std::string* error = nullptr);

// The byte transport the handler settings call for (`transport_deviation`,
// created as "rs-422" when missing): "tcp" and "tcp_loopback" listen on
// every IPv4 interface on the port text (port 0: the chosen port is written
// back into `port`); "dummy_connection" makes a simulated pair and attaches
// its driver side to the settings node as the component "transport"; any
// other value opens the serial device named by the port text with the
// serial settings. An invalid TCP port text is logged and gives an empty
// result. Throws bad_serial_settings_exception before any device is opened,
// and passes on every error of the transports' constructors. The caller
// holds the document lock. `on_failure` goes to a serial transport.
transport_ptr make_transport(transport& receiver, trevo::node const& settings, std::string const& port,
                             boost::asio::io_context& io, kerrow::logger_ptr logger,
                             serial_port_settings const& defaults, failure_callback on_failure = failure_callback());

// A serial transport with 38400 baud, odd parity, one stop bit, 8 data bits
// and no flow control, whatever the caller's defaults.
transport_ptr make_default_serial_transport(transport& receiver, std::string const& port,
                                            boost::asio::io_context& io, kerrow::logger_ptr logger,
                                            failure_callback on_failure = failure_callback());

} // namespace tollary::device_transport
