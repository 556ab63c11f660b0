#include "device_transport/make_transport.hpp"

#include <limits>

#include "device_transport/buffer_transports.hpp"
#include "device_transport/tcp_transport.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::device_transport {

namespace tu = trevo::treeutil;

namespace {

void log(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level)) logger->write(level, text);
}

// An optional sign and at least one decimal digit, nothing else; the
// magnitude is capped at `limit` + 1 so that it cannot overflow.
bool parse_signed(std::string const& text, bool& negative, std::uint64_t& magnitude, std::uint64_t limit) {
    std::size_t i = 0;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    magnitude = 0;
    for (; i < text.size(); ++i) {
        char const c = text[i];
        if (c < '0' || c > '9') return false;
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
        if (magnitude > limit) magnitude = limit + 1;
    }
    return true;
}

} // namespace

bad_serial_settings_exception::bad_serial_settings_exception(std::string const& name, std::string const& path,
                                                             std::string const& message)
    : std::runtime_error("Invalid " + name + ": " + message + " at: " + path) {}

serial_settings_reader::serial_settings_reader(trevo::node const& settings, serial_port_settings defaults)
    : node_(settings), defaults_(std::move(defaults)) {
    if (trevo::node s = tu::find_child_element(settings, "serial_settings")) node_ = s;
}

std::int32_t serial_settings_reader::read_int(std::string const& name, std::int32_t default_value) const {
    std::string text = std::to_string(default_value);
    if (trevo::node c = tu::find_child_element(node_, name)) text = tu::simple_flatten(c);
    bool negative = false;
    std::uint64_t magnitude = 0;
    std::uint64_t const max = std::numeric_limits<std::int32_t>::max();
    if (!parse_signed(text, negative, magnitude, max + 1) || magnitude > max + (negative ? 1 : 0))
        throw bad_serial_settings_exception(name, tu::path(node_), "wrong datatype");
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                    : static_cast<std::int32_t>(magnitude);
}

std::string serial_settings_reader::read_text(std::string const& name, std::string const& default_value) const {
    if (trevo::node c = tu::find_child_element(node_, name)) return tu::simple_flatten(c);
    return default_value;
}

std::int32_t serial_settings_reader::baudrate() const { return read_int("baudrate", defaults_.baudrate); }

int serial_settings_reader::parity() const {
    std::int32_t const v = read_int("parity", defaults_.parity);
    if (v < 0 || v > 2)
        throw bad_serial_settings_exception("parity", tu::path(node_),
                                            "\"parity\" must be one of the following values: \"0\" (no parity), "
                                            "\"1\" (odd parity), \"2\" (even parity)");
    return v;
}

int serial_settings_reader::stopbits() const {
    std::string const v = read_text("stopbits", defaults_.stopbits);
    if (v == "1") return serial_port::stop_bits_one;
    if (v == "1.5") return serial_port::stop_bits_one_and_a_half;
    if (v == "2") return serial_port::stop_bits_two;
    throw bad_serial_settings_exception("stopbits", tu::path(node_),
                                        "\"stopbits\" must be one of the following values: \"1\", \"1.5\", \"2\"");
}

std::int32_t serial_settings_reader::bytesize() const { return read_int("bytesize", defaults_.bytesize); }

int serial_settings_reader::flow_control() const {
    std::string const v = read_text("flow_control", defaults_.flow_control);
    if (v == "none") return serial_port::flow_none;
    if (v == "software") return serial_port::flow_software;
    if (v == "hardware") return serial_port::flow_hardware;
    throw bad_serial_settings_exception(
        "flow_control", tu::path(node_),
        "\"flow_control\" must be one of the following values: \"none\", \"software\", \"hardware\"");
}

std::optional<std::uint16_t> parse_tcp_port(std::string const& text, std::string* error) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (!parse_signed(text, negative, magnitude, 65535)) {
        if (error) *error = "\"" + text + "\" is not a decimal number";
        return std::nullopt;
    }
    if (magnitude > 65535) {
        if (error) *error = "\"" + text + "\" is out of the range of port numbers";
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(negative ? (65536 - magnitude) % 65536 : magnitude);
}

transport_ptr make_transport(transport& receiver, trevo::node const& settings, std::string const& port,
                             boost::asio::io_context& io, kerrow::logger_ptr logger,
                             serial_port_settings const& defaults, failure_callback on_failure) {
    std::string const deviation = tu::acquire_child_element_text(settings, "transport_deviation", "rs-422");

    if (deviation == "dummy_connection") {
        auto pair = make_simulated_transport(receiver, logger);
        settings->set_component("transport", pair.second);
        return pair.first;
    }

    if (deviation == "tcp" || deviation == "tcp_loopback") {
        log(logger, 50, "Starting VDCP over TCP\n");
        std::string error;
        std::optional<std::uint16_t> number = parse_tcp_port(port, &error);
        if (!number) {
            log(logger, 20, "Invalid tcp port specified. " + error + "\n");
            return transport_ptr();
        }
        auto t = std::make_shared<tcp_transport>(receiver, io, *number, logger);
        if (*number == 0) {
            std::uint16_t const chosen = t->local_port();
            tu::set_text_content(tu::acquire_child_element(settings, "port"), std::to_string(chosen));
            log(logger, 50, "Listening to port " + std::to_string(chosen) + "\n");
        }
        return t;
    }

    log(logger, 50, "Starting VDCP over RS-422.\nOpening a serial port on port " + port + "\n");
    serial_settings_reader reader(settings, defaults);
    std::int32_t const baudrate = reader.baudrate();
    int const parity = reader.parity();
    int const stopbits = reader.stopbits();
    std::int32_t const bytesize = reader.bytesize();
    int const flow = reader.flow_control();
    // A negative value is no valid option value; as unsigned it is one the
    // device refuses ("set_option") or the range check catches.
    return std::make_shared<serial_port>(receiver, logger, io, port, static_cast<unsigned>(baudrate), parity,
                                         stopbits, static_cast<unsigned>(bytesize), flow, std::move(on_failure));
}

transport_ptr make_default_serial_transport(transport& receiver, std::string const& port,
                                            boost::asio::io_context& io, kerrow::logger_ptr logger,
                                            failure_callback on_failure) {
    return std::make_shared<serial_port>(receiver, logger, io, port, 38400, serial_port::parity_odd,
                                         serial_port::stop_bits_one, 8, serial_port::flow_none,
                                         std::move(on_failure));
}

} // namespace tollary::device_transport
