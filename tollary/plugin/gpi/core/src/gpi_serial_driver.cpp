#include "gpi/gpi_serial_driver.hpp"

#include <cctype>
#include <climits>

#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;

int atoi_like(std::string const& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT_MAX) return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

namespace {

int code_of(std::string const& text, std::initializer_list<char const*> words) {
    int code = 0;
    for (char const* w : words) {
        if (text == w) return code;
        ++code;
    }
    return -1;
}

} // namespace

gpi_serial_driver::gpi_serial_driver(schedule::actor_impl& actor, schedule::sequencer const& engine,
                                     trevo::node const& node)
    : gpi_driver_base(engine, node) {
    std::string const port = tu::acquire_child_element_text(entry(), "port", "");
    if (port.empty()) return;
    try {
        port_ = std::make_unique<tty_streambuf>(port);
    } catch (std::runtime_error const& e) {
        std::string const message = "Couldn't open serial communication on port " + port +
                                    ".\nPerhaps port is already in use by another tollary or\nsome other process.";
        log(20, message + "\n");
        log(30, std::string(e.what()) + "\n");
        actor.fail(engine, message);
        return;
    }
    std::string const parity = tu::acquire_child_element_text(entry(), "parity", "None");
    int const parity_code = code_of(parity, {"None", "Odd", "Even", "Mark", "Space"});
    if (parity_code < 0) {
        actor.fail(engine, "parity must be positive integer: " + parity);
        return;
    }
    std::string const stopbits = tu::acquire_child_element_text(entry(), "stopbits", "1");
    int const stop_code = code_of(stopbits, {"1", "1.5", "2"});
    if (stop_code < 0) {
        actor.fail(engine, "stopbits must be positive integer: " + stopbits);
        return;
    }
    std::string const databits = tu::acquire_child_element_text(entry(), "databits", "8");
    int const data_bits = atoi_like(databits);
    if (data_bits < 5 || data_bits > 8) {
        actor.fail(engine, "Databits must be in range 5-8: " + databits);
        return;
    }
    std::string const flow = tu::acquire_child_element_text(entry(), "flowcontrol", "None");
    if (code_of(flow, {"None", "Hardware", "XonXoff"}) < 0) {
        actor.fail(engine, "Not valid flowcontrol keyword: " + flow);
        return;
    }
    int const baud_rate = atoi_like(tu::acquire_child_element_text(entry(), "baudrate", "9600"));
    // A device that refuses these throws out of the constructor; the port
    // goes with the half-made driver.
    port_->configure(baud_rate, data_bits, stop_code, parity_code, flow);
    actor.good();
}

gpi_serial_driver::~gpi_serial_driver() = default;

void gpi_serial_driver::listen() {
    if (!port_) return;
    read_loop();
    if (!stopping()) {
        log(20, "Serial input ended.\n");
        report_listener_end("serial input ended");
    }
}

void gpi_serial_driver::stop() {
    gpi_driver_base::stop();
    if (port_) port_->interrupt();
}

} // namespace tollary::plugin
