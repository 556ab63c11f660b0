/*
 * Turns one command line from the controller into changes in the settings tree and into scheduled
 * tree logic. A line passes the digit check, then the address mask, then the command letter with
 * its length, and the first check that fails ends it. L and R store a register's path in the
 * settings, and the path R stores is what a later T hands to its action. R and T both end in an
 * item scheduled on the engine with the profile and that path as variables. Refused lines reach
 * the log through a limiter, and the answer is always an empty string.
 */
#include "pbus/pbus_session.hpp"

#include <string_view>

#include "sequencer/item.hpp"
#include "sequencer/moment_timer.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;

namespace {

constexpr std::string_view hex_digits = "0123456789ABCDEF";
constexpr std::size_t mask_digits = 6;
// Both lengths count the command letter and the mask: 1 + 6 + 3 register digits make 10, and 1 + 6
// + 1 action digit make 8.
constexpr std::size_t register_length = 10;  // L and R
constexpr std::size_t trigger_length = 8;    // T

// The line as the log shows it: bytes outside printable ASCII as "\xNN",
// so that no line from the controller breaks or colours a log line.
std::string command_text(std::string const& line) {
    static char const digits[] = "0123456789abcdef";
    std::string shown;
    // Read as unsigned, because a plain char may be negative from 0x80 on, which would spoil the
    // shift that picks the digit.
    for (unsigned char b : line) {
        if (b >= 0x20 && b < 0x7f) {
            shown += static_cast<char>(b);
        } else {
            shown += "\\x";
            shown += digits[b >> 4];
            shown += digits[b & 15];
        }
    }
    return "PBUS command [" + shown + "]";
}

} // namespace

pbus_session::pbus_session(trevo::node settings, schedule::sequencer const& engine, std::int32_t device_id,
                           kerrow::logger_ptr logger)
    : settings_(std::move(settings)), engine_(engine.get_weak_reference()), device_id_(device_id),
      logger_(std::move(logger)) {
    // The engine's monotonic reading (a manual clock in tests).
    clock_ = std::dynamic_pointer_cast<kerrow::clock>(engine.get_timer()->base_timer());
    // Without this fallback clock_ could be null, and refuse() reads it unchecked.
    if (!clock_) clock_ = kerrow::get_system_clock();
    if (logger_ && logger_->should_log(40)) {
        logger_->write(40, "Recalls path: '" + recalls_location() + "'\n");
        logger_->write(40, "Activations path: '" + actions_location() + "'\n");
    }
}

void pbus_session::log(int level, std::string const& text) const {
    if (logger_ && logger_->should_log(level)) logger_->write(level, text);
}

void pbus_session::refuse(std::string text) {
    // The limiter is asked once per line and its verdict kept, so a second message about the same
    // line shares the fate of the first. An L line of nine characters gives two: the wrong length,
    // then the unknown command, since a failed length check falls through to the last branch.
    if (!line_logged_) {
        std::uint64_t held_back = 0;
        line_logged_ = refusals_.admit("refused", clock_->monotonic(), held_back);
        if (*line_logged_ && held_back > 0)
            text += " (" + std::to_string(held_back) + " more refused lines since the last report)";
    }
    if (*line_logged_) log(20, text);
}

std::string pbus_session::recalls_location() const {
    return tu::acquire_child_element_text(settings_, "recalls", "/config/pbus/recalls");
}
std::string pbus_session::actions_location() const {
    return tu::acquire_child_element_text(settings_, "actions", "/config/pbus/actions");
}
std::string pbus_session::on_recall() const {
    return tu::acquire_child_element_text(settings_, "on_recall", "/config/pbus/on_recall");
}
std::string pbus_session::profile() const { return tu::acquire_child_element_text(settings_, "profile", ""); }

std::string pbus_session::recall_path(std::string const& reg) const { return recalls_location() + "/" + reg; }

std::string pbus_session::last_recalled() const {
    return tu::simple_flatten(tu::find_child_element(settings_, "last_recalled"));
}

std::string pbus_session::process(std::string const& line) {
    line_logged_.reset();
    // The search starts at index 1 to leave out the command letter. Lower-case digits are refused
    // too, so the code after this can look digits up without handling a miss.
    if (line.size() >= 2 && line.find_first_not_of(hex_digits, 1) != std::string::npos) {
        refuse(command_text(line) + " - invalid format.");
        return {};
    }
    // A line for other devices is dropped without a log entry, before its letter or length is
    // looked at.
    if (!is_addressed(line)) return {};
    char const command = line.empty() ? '\0' : line[0];
    if (command == 'L' && check_length(line, register_length)) {
        learn(line);
    } else if (command == 'R' && check_length(line, register_length)) {
        recall(line);
    } else if (command == 'T' && check_length(line, trigger_length)) {
        trigger(line);
    } else {
        refuse(command_text(line) + " - unknown command.");
    }
    return {};
}

bool pbus_session::is_addressed(std::string const& line) const {
    std::uint32_t mask = 0;
    for (std::size_t i = 1; i < line.size() && i <= mask_digits; ++i)
        mask = mask * 16 + static_cast<std::uint32_t>(hex_digits.find(line[i]));
    mask &= 0xFFFFFFu;
    // Device 0 is the lowest bit: mask 000001 addresses device 0 alone, 000005 devices 0 and 2.
    // The range test comes first because shifting by a negative or too large count is undefined.
    return device_id_ >= 0 && device_id_ < 24 && (mask >> device_id_) & 1u;
}

bool pbus_session::check_length(std::string const& line, std::size_t length) {
    if (line.size() == length) return true;
    refuse(command_text(line) + " - wrong length of command string.");
    return false;
}

void pbus_session::learn(std::string const& line) {
    // Only the path is noted, nothing is written at the register itself: L0000010A3 stores the
    // recalls location followed by /0A3.
    tu::set_simple_text(tu::acquire_child_element(settings_, "last_learned"), recall_path(line.substr(7, 3)));
}

void pbus_session::recall(std::string const& line) {
    std::string const path = recall_path(line.substr(7, 3));
    tu::set_simple_text(tu::acquire_child_element(settings_, "last_recalled"), path);
    run_on_recall(path);
}

void pbus_session::run_on_recall(std::string const& path) {
    trevo::node const logic = tu::get_entry(settings_, on_recall());
    // Having no logic at the on_recall path is no error; the recall has been stored by then.
    if (!logic) return;
    schedule_now(logic, path);
}

trevo::node pbus_session::find_action(std::string const& action_id) const {
    trevo::node const actions = tu::acquire_entry(settings_, actions_location());
    return actions ? trevo::node(actions->child(action_id)) : trevo::node();
}

void pbus_session::trigger(std::string const& line) {
    std::string const action_id = line.substr(7, 1);
    if (trevo::node const action = find_action(action_id)) {
        schedule_now(action, last_recalled());
        return;
    }
    refuse("Could not find trigger for action id '" + action_id + "' in actions location '" + actions_location() +
           "'.");
}

void pbus_session::schedule_now(trevo::node const& element, std::string const& recalled) const {
    // The session holds the engine weakly, so it has to be locked for each use, and a line that
    // comes after the engine has gone schedules nothing.
    schedule::sequencer const engine(engine_);
    if (!engine) return;
    schedule::item i(engine, element, engine.get_timer()->now());
    i.set_variable("profile", profile());
    i.set_variable("last_recalled", recalled);
    i.schedule();
}

} // namespace tollary::plugin
