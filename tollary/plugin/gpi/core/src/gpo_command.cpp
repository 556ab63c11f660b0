#include "gpi/gpo_command.hpp"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <boost/tokenizer.hpp>

#include "gpi/bad_data.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;

namespace {

void log_to(kerrow::logger_base* logger, int level, std::string const& text) {
    if (logger && logger->should_log(level)) logger->write(level, text);
}

// "0x" + text read as hexadecimal: its leading hex digits, 0 for none.
std::uint32_t hex_value(std::string const& text) {
    std::string const hex = "0x" + text;
    return static_cast<std::uint32_t>(std::strtoull(hex.c_str(), nullptr, 16) & 0xffffffffu);
}

std::vector<std::string> split(std::string const& text, char const* separators) {
    boost::char_separator<char> const sep(separators);
    boost::tokenizer<boost::char_separator<char>> const tokens(text, sep);
    return {tokens.begin(), tokens.end()};
}

// Digits only, within int.
bool relay_number(std::string const& text, int& value) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

gpo_steps gpo_command_steps(std::string const& command) {
    gpo_steps steps;
    if (command.empty()) return steps;
    char const form = command[0];
    if (form == 'A' || form == 'P' || form == 'S') {
        steps.what = form == 'A' ? gpo_steps::form::set_bits
                     : form == 'P' ? gpo_steps::form::put
                                   : gpo_steps::form::clear_bits;
        steps.operand = hex_value(command.substr(1, 2));
        return steps;
    }
    steps.what = gpo_steps::form::relays;
    for (std::string const& piece : split(command, ",")) {
        std::vector<std::string> const parts = split(piece, "= \t");
        int relay = 0;
        try {
            if (parts.size() < 2) throw bad_data("invalid iterator");
            if (!relay_number(parts[0], relay)) throw bad_data("bad relay number");
        } catch (bad_data const&) {
            steps.error = "Parse error in GPO specification.\n";
            break;
        }
        if (parts[1] != "H" && parts[1] != "L") {
            steps.error = "Invalid syntax for GPO.\n";
            break;
        }
        steps.relays.emplace_back(relay, parts[1] == "H");
    }
    return steps;
}

namespace {

// Sends the register and keeps it in `gpo_mask`.
void put_register(std::uint32_t value, gpi_driver_base& driver, trevo::node const& configuration,
                  kerrow::logger_base* logger) {
    driver.set_relay(static_cast<int>(value), false);
    trevo::node mask = tu::find_child_element(configuration, "gpo_mask");
    if (!mask) {
        log_to(logger, 20, "Node should be here(impossible)..\n");
        return;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%02x", value);
    tu::set_simple_text(mask, text);
}

std::uint32_t current_register(trevo::node const& configuration) {
    return hex_value(tu::acquire_child_element_text(configuration, "gpo_mask", "00"));
}

} // namespace

void run_gpo_command(std::string const& command, gpi_driver_base& driver, trevo::node const& configuration,
                     kerrow::logger_base* logger) {
    gpo_steps const steps = gpo_command_steps(command);
    switch (steps.what) {
    case gpo_steps::form::empty: log_to(logger, 30, "GPO command is empty\n"); return;
    case gpo_steps::form::relays:
        if (int const relays = driver.register_relays(); relays > 0) {
            std::uint32_t value = current_register(configuration);
            for (auto const& [relay, high] : steps.relays) {
                if (relay >= relays) {
                    log_to(logger, 20,
                           "GPO relay " + std::to_string(relay) + " is not one of the relays 0 - " +
                               std::to_string(relays - 1) + ".\n");
                    return;
                }
                std::uint32_t const bit = 1u << relay;
                value = high ? (value | bit) : (value & ~bit);
                put_register(value, driver, configuration, logger);
            }
        } else {
            for (auto const& [relay, high] : steps.relays) driver.set_relay(relay, high);
        }
        if (!steps.error.empty()) log_to(logger, 20, steps.error);
        return;
    default: break;
    }
    std::uint32_t const current = current_register(configuration);
    std::uint32_t const next = steps.what == gpo_steps::form::set_bits ? (current | steps.operand)
                               : steps.what == gpo_steps::form::put    ? steps.operand
                                                                       : (current & ~steps.operand);
    put_register(next, driver, configuration, logger);
}

} // namespace tollary::plugin
