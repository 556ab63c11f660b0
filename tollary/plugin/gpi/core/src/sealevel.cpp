#include "gpi/sealevel.hpp"

#include <charconv>
#include <cstdio>
#include <iostream>

#include "sequencer/item.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/insertion.hpp"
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

std::string const open_failure = "Failed to open SeaIO device.";

} // namespace

SeaLevel::SeaLevel(schedule::sequencer const& engine, trevo::node const& node) : gpi_driver_base(engine, node) {
    error_names_ = {"SEAIO_ERROR_NONE",
                    "SEAIO_ERROR_PARAM",
                    "SEAIO_ERROR_NOT_SUPPORTED",
                    "SEAIO_ERROR_PORT_NOT_OPEN",
                    "SEAIO_ERROR_INVALID_NAME",
                    "SEAIO_ERROR_SHARING_VIOLATION",
                    "SEAIO_ERROR_DRIVER_TYPE",
                    "SEAIO_ERROR_BUFFER",
                    "SEAIO_ERROR_INCOMPLETE",
                    "SEAIO_ERROR_GENERAL",
                    "SEAIO_ERROR_IO_PENDING",
                    "SEAIO_ERROR_NO_TXBUFFER",
                    "SEAIO_ERROR_INVALID_DEVICE_REQUEST",
                    "SEAIO_ERROR_INVALID_HANDLE",
                    "SEAIO_ERROR_CANCELED",
                    "SEAIO_ERROR_LAST",
                    "SEAIO_ERROR_NO_MEMORY",
                    "SEAIO_ERROR_BUSY"};
    trevo::document_lock lock(entry()->get_document());
    if (trevo::node cards = tu::get_entry(entry(), "SeaLevel/AvailableCards")) tu::remove_all_children(cards);
    if (trevo::node info = tu::get_entry(entry(), "SeaLevel/CardInfo")) info->parent()->remove_child(info);
    trevo::node cards = tu::acquire_entry(entry(), "SeaLevel/AvailableCards");
    int lowest = -1;
    for (int number = 255; number >= 0; --number) {
        seaio::handle h = 0;
        if (seaio::SeaIo_OpenDevice(static_cast<std::uint16_t>(number), &h) != 0) continue;
        tu::acquire_child_element(cards, std::to_string(number));
        seaio::SeaIo_CloseDevice(h);
        lowest = number;
    }
    trevo::node sealevel = tu::acquire_entry(entry(), "SeaLevel");
    trevo::node use = tu::acquire_child_element(sealevel, "UseCard");
    if (tu::simple_flatten(use).empty()) tu::set_simple_text(use, std::to_string(lowest));
    std::string const description = "GPI handler running in SeaLevel mode";
    entry()->set_attribute("description", description);
    log(80, description + "\n");
}

SeaLevel::~SeaLevel() = default;

void SeaLevel::open_card() {
    trevo::document_lock lock(entry()->get_document());
    std::string const card = tu::acquire_child_element_text(tu::acquire_entry(entry(), "SeaLevel"), "UseCard", "");
    std::uint32_t number = 0;
    // Read the way strtoul reads a whole text: "-1" (no card found) names
    // a card number that never opens.
    bool const negative = !card.empty() && card[0] == '-';
    if (!unsigned_number(negative ? card.substr(1) : card, number)) throw SeaError("Invalid card no specified.");
    if (negative) number = 0u - number;
    if (seaio::SeaIo_OpenDevice(static_cast<std::uint16_t>(number), &device_) != 0) {
        device_ = 0;
        throw SeaError("Error opening SeaLevel device.");
    }
    seaio::adapter_info info;
    if (seaio::SeaIo_GetAdapterInfo(device_, &info) != 0) {
        seaio::SeaIo_CloseDevice(device_);
        device_ = 0;
        throw SeaError("Error reading SeaLevel device info.");
    }
    info_ = info;
    trevo::node sealevel = tu::acquire_entry(entry(), "SeaLevel");
    tu::set_simple_text(tu::acquire_child_element(sealevel, "CardInfo"),
                        "Active card is a model " + std::to_string(info_.model) + " with " +
                            std::to_string(info_.input_ports) + " inputs and " + std::to_string(info_.output_ports) +
                            " outputs.");
    if (trevo::node n = tu::find_child_element(entry(), "in_lines")) tu::set_simple_text(n, std::to_string(8 * info_.input_ports));
    if (trevo::node n = tu::find_child_element(entry(), "out_lines")) tu::set_simple_text(n, std::to_string(8 * info_.output_ports));
}

std::uint32_t SeaLevel::sample_interval() {
    trevo::document_lock lock(entry()->get_document());
    trevo::node n = tu::acquire_child_element(tu::acquire_entry(entry(), "SeaLevel"), "SampleInterval");
    std::string const text = tu::simple_flatten(n);
    if (text.empty()) {
        tu::set_simple_text(n, "50000");
        return 50000;
    }
    std::uint32_t value = 0;
    if (!unsigned_number(text, value)) {
        log(20, std::string("Bad sample interval specified, defaulting ") + "to 50.000 microseconds.\n");
        return 50000;
    }
    return value;
}

void SeaLevel::configure_card() {
    std::uint32_t const interval = sample_interval();
    seaio::adapter_state state;
    if (seaio::SeaIo_GetAdapterState(device_, &state) != 0)
        throw SeaError("Failed to get adapter state. Cannot open and initialize device.");
    state.sampling_interval = interval;
    if (seaio::SeaIo_SetAdapterState(device_, &state) != 0)
        throw SeaError("Failed to set adapter state. Cannot open and initialize device.");
}

void SeaLevel::report_error(int code, std::uint8_t const* bytes, std::uint32_t length) {
    std::lock_guard lock(report_mutex_);
    log(20, "Error during read of sealevel card.\n");
    if (code >= 0 && code < static_cast<int>(error_names_.size()))
        log(20, "\t Error was: " + error_names_[static_cast<std::size_t>(code)] + "\n");
    else if (code & seaio::SEAIO_ERROR_INTERRUPT_BUFFER_OVERFLOW)
        log(20, "\t Error was: SEAIO_ERROR_INTERRUPT_BUFFER_OVERFLOW\n");
    else
        log(20, "\t Unknown error, code: " + std::to_string(code) + "\n");
    std::string contents;
    for (std::uint32_t i = 0; i < length; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
        contents += hex;
    }
    log(20, "\t Buffer contents: " + contents + "\n");
}

bool SeaLevel::read_inputs(std::vector<std::uint8_t>& bytes) {
    bytes.assign(info_.input_ports, 0);
    std::uint32_t length = info_.input_ports;
    int const code = seaio::SeaIo_ReadAllInputs(device_, bytes.data(), &length);
    if (code != 0 || length != info_.input_ports) {
        report_error(code, bytes.data(), std::min<std::uint32_t>(length, info_.input_ports));
        return false;
    }
    return true;
}

void SeaLevel::listen() {
    try {
        open_card();
        configure_card();
    } catch (SeaError const& e) {
        log(20, std::string(e.what()) + "\n");
        trevo::document_lock lock(entry()->get_document());
        entry()->set_attribute("description", "GPI handler SeaLevel mode failed to initialize.");
        std::cerr << "ERR  " << tu::path(entry()) << " " << open_failure << std::endl;
        entry()->set_attribute("status", "error: " + open_failure);
        return;
    }
    if (info_.input_ports == 0) {
        log(20, "Card has no input ports, GPI not available.\n");
        return;
    }
    std::vector<std::uint8_t> bytes;
    if (read_inputs(bytes))
        last_inputs_ = bytes;
    else
        last_inputs_.assign(info_.input_ports, 0);
    {
        trevo::document_lock lock(entry()->get_document());
        serve_event("the card's initial status", [&] {
            for (int p = 0; p < info_.input_ports; ++p)
                for (int b = 0; b < 8; ++b)
                    set_input_status(8 * p + b + offset(), (last_inputs_[static_cast<std::size_t>(p)] >> b) & 1u);
            for (int line = 0; line < 8 * info_.output_ports; ++line) set_output_status(line, false);
            std::string const logic = tu::acquire_child_element_text(entry(), "init_logic", "/sys/init_logic");
            trevo::node target = logic.empty() ? trevo::node() : tu::get_entry(entry(), logic);
            if (target) {
                if (schedule::sequencer const e = engine().lock()) e.create_context(target).schedule();
            }
        });
    }
    std::uint32_t const interval = sample_interval();
    while (!stopping()) {
        if (read_inputs(bytes)) {
            for (int p = 0; p < info_.input_ports; ++p) {
                std::uint8_t const was = last_inputs_[static_cast<std::size_t>(p)];
                std::uint8_t const now = bytes[static_cast<std::size_t>(p)];
                for (int b = 0; b < 8; ++b)
                    if (((was ^ now) >> b) & 1u) report_input_change(8 * p + b, (now >> b) & 1u);
                last_inputs_[static_cast<std::size_t>(p)] = now;
            }
        }
        sleep_unless_stopped(std::chrono::microseconds(interval));
    }
    seaio::SeaIo_CloseDevice(device_);
}

void SeaLevel::set_relay(int line, bool high) {
    int const lines = 8 * info_.output_ports;
    if (lines == 0) {
        log(20, "Card has no output ports, GPO not possible.\n");
        return;
    }
    if (line < 0 || line >= lines) {
        log(20, "Card has " + std::to_string(lines) + " lines (0 - " + std::to_string(lines - 1) +
                    "), cannot output on " + std::to_string(line) + ".\n");
        return;
    }
    log(80, display_name() + " setting relay " + std::to_string(line) + (high ? " high" : " low") + "\n");
    if (seaio::SeaIo_WriteBit(device_, static_cast<std::uint32_t>(line), high ? 1 : 0, 0) != 0) {
        std::lock_guard lock(report_mutex_);
        log(20, "Error during write.\n");
        return;
    }
    set_output_status(line, high);
}

} // namespace tollary::plugin
