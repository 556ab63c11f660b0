#include "gpi/sealevel_max.hpp"

#include <charconv>
#include <iostream>

#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;

namespace {

bool unsigned_number(std::string const& text, std::uint32_t& value) {
    if (text.empty()) return false;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::string const open_failure = "Failed to open SeaMAX device.";
constexpr int input_type = 2;
constexpr int relay_type = 1;

} // namespace

sealevel_max::sealevel_max(schedule::sequencer const& engine, trevo::node const& node)
    : gpi_driver_base(engine, node) {
    trevo::document_lock lock(entry()->get_document());
    trevo::node settings = tu::acquire_entry(entry(), "SeaLevelMAX");
    trevo::node unit0 = tu::acquire_entry(settings, "Units/Unit-0");
    tu::acquire_child_element_text(unit0, "SlaveId", "");
    tu::acquire_child_element_text(settings, "IP", "");
    // Made when missing; an empty one is told about (and filled) by listen.
    if (!tu::find_child_element(settings, "PollDelay"))
        tu::set_simple_text(tu::acquire_child_element(settings, "PollDelay"), "50000");
    std::string const description = "GPI handler running in SealevelMAX mode";
    entry()->set_attribute("description", description);
    log(80, description + "\n");
}

sealevel_max::~sealevel_max() = default;

void sealevel_max::read_settings() {
    trevo::document_lock lock(entry()->get_document());
    trevo::node settings = tu::acquire_entry(entry(), "SeaLevelMAX");
    address_ = tu::acquire_child_element_text(settings, "IP", "");
    trevo::node delay = tu::acquire_child_element(settings, "PollDelay");
    std::string const delay_text = tu::simple_flatten(delay);
    if (address_.empty()) throw seamax_error("No ip specified.");
    if (delay_text.empty()) {
        log(40, "No poll delay specified, defaulting to 50.000 microseconds");
        tu::set_simple_text(delay, "50000");
        poll_delay_ = 50000;
    } else if (!unsigned_number(delay_text, poll_delay_)) {
        throw seamax_error("Invalid poll delay specified.");
    }
    trevo::node units = tu::find_child_element(settings, "Units");
    for (int k = 0; k <= 246 && units; ++k) {
        trevo::node n = tu::find_child_element(units, "Unit-" + std::to_string(k));
        if (!n) continue;
        std::string const id = tu::acquire_child_element_text(n, "SlaveId", "");
        if (id.empty()) throw seamax_error("No slave id specified.");
        std::uint32_t value = 0;
        if (!unsigned_number(id, value)) throw seamax_error("Invalid SlaveId specified: " + id);
        unit u;
        u.slave_id = static_cast<int>(value & 0xffu);
        std::lock_guard io(io_mutex_);
        units_.push_back(u);
    }
}

void sealevel_max::listen() {
    try {
        read_settings();
        int code = 0;
        {
            std::lock_guard io(io_mutex_);
            code = connection_.Open("sealevel_tcp://" + address_);
        }
        if (code != 0) throw seamax_error("Open failed, returned " + std::to_string(code) + "\n");
        connected_.store(true);
    } catch (seamax_error const& e) {
        trevo::document_lock lock(entry()->get_document());
        log(20, display_name() + " " + e.what() + "\n");
        entry()->set_attribute("description", "GPI handler SeaLevelMAX mode failed to initialize.");
        std::cerr << "ERR  " << tu::path(entry()) << " " << open_failure << std::endl;
        entry()->set_attribute("status", "error: " + open_failure);
        return;
    }
    // Copies of the unit records for the tree work: the mutex is never
    // held while waiting for the document lock.
    std::vector<unit> units;
    {
        std::lock_guard io(io_mutex_);
        for (auto& u : units_) {
            int const in = connection_.Read(u.slave_id, input_type, 1, 16, u.last_inputs);
            if (in < 0) {
                log(20, "Read failed, returned " + std::to_string(in) + "\n");
                u.last_inputs[0] = u.last_inputs[1] = 0;
            }
            int const out = connection_.Read(u.slave_id, relay_type, 1, 16, u.outputs);
            if (out < 0) {
                log(20, "Read failed, returned " + std::to_string(out) + "\n");
                u.outputs[0] = u.outputs[1] = 0;
            }
        }
        units = units_;
    }
    int first = 0;
    for (auto const& u : units) {
        trevo::document_lock lock(entry()->get_document());
        serve_event("the initial status of unit " + std::to_string(u.slave_id), [&] {
            for (int i = 0; i < u.input_lines; ++i)
                set_input_status(first + i + offset(), (u.last_inputs[i / 8] >> (i % 8)) & 1u);
            for (int i = 0; i < u.output_lines; ++i)
                set_output_status(first + i + offset(), (u.outputs[i / 8] >> (i % 8)) & 1u);
        });
        first += u.input_lines;
    }
    while (!stopping_.load()) {
        int line = 0;
        for (std::size_t k = 0; k < units.size() && !stopping_.load(); ++k) {
            std::uint8_t bytes[2] = {0, 0};
            int result = 0;
            {
                std::lock_guard io(io_mutex_);
                result = connection_.Read(units[k].slave_id, input_type, 1, 16, bytes);
            }
            if (result < 0) {
                log(20, "Read failed, returned " + std::to_string(result) + "\n");
                sleep_unless_stopped(std::chrono::milliseconds(500));
            } else {
                for (int b = 0; b < units[k].input_bytes; ++b) {
                    std::uint8_t const was = units[k].last_inputs[b];
                    for (int i = 0; i < 8; ++i)
                        if (((was ^ bytes[b]) >> i) & 1u) report_input_change(line + 8 * b + i, (bytes[b] >> i) & 1u);
                    units[k].last_inputs[b] = bytes[b];
                }
            }
            line += units[k].input_lines;
        }
        sleep_unless_stopped(std::chrono::microseconds(poll_delay_));
    }
    std::lock_guard io(io_mutex_);
    connection_.Close();
}

void sealevel_max::stop() {
    stopping_.store(true);
    gpi_driver_base::stop();
}

void sealevel_max::switch_relay(unit& u, int n, bool high) {
    if (!connected_.load()) {
        log(20, display_name() + " Not connected to device, cannot set relay " + std::to_string(n) + "\n");
        return;
    }
    if (n >= 32) {
        log(20, display_name() + "Invalid relay number: " + std::to_string(n) + "\n");
        return;
    }
    if (u.output_bytes >= 5) {
        log(20, display_name() + "Unsuported unit for GPO, too many lines\n.");
        return;
    }
    std::uint32_t bits = u.outputs[0] | (static_cast<std::uint32_t>(u.outputs[1]) << 8);
    if (high)
        bits |= 1u << n;
    else
        bits &= ~(1u << n);
    u.outputs[0] = static_cast<std::uint8_t>(bits & 0xffu);
    u.outputs[1] = static_cast<std::uint8_t>((bits >> 8) & 0xffu);
    connection_.Write(u.slave_id, relay_type, 1, 16, u.outputs);
    log(80, display_name() + " setting relay " + std::to_string(n) + (high ? " high" : " low") + "\n");
}

void sealevel_max::set_relay(int line, bool high) {
    if (line < 0) return;
    int rest = line;
    bool found = false;
    {
        std::lock_guard io(io_mutex_);
        for (auto& u : units_) {
            if (rest < u.output_lines) {
                switch_relay(u, rest, high);
                found = true;
                break;
            }
            rest -= u.output_lines;
        }
    }
    if (found) set_output_status(line + offset(), high);
}

} // namespace tollary::plugin
