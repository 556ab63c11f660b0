// The key interpreter: control pairs (0xD5 and a code), numeric-pad
// digits, the page keys and typing, with a trace of every key.

#include <limits>
#include <sstream>

#include "kerrow/log/quote_for_log.hpp"

#include "smartport_core/keyboard_emulator.hpp"
#include "smartport_core/messages.hpp"

namespace tollary::plugin::smartport {

keyboard_emulator_base::keyboard_emulator_base(kerrow::logger_ptr trace) : trace_(std::move(trace)) {}

keyboard_emulator_base::~keyboard_emulator_base() = default;

// The base knows no settings and answers with the default; keyboard_emulator overrides this to
// read the handler's.
std::string keyboard_emulator_base::lookup_setting(std::string const&, std::string const& default_text) {
    return default_text;
}

void keyboard_emulator_base::set_directory(std::string const&) {}

void keyboard_emulator_base::report_status(std::string const& text) { trace(20, shown_text(text) + "\n"); }

// Drops one closing line end and escapes the rest, so a text with control bytes can stand inside a
// log line or an attribute.
std::string keyboard_emulator_base::shown_text(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::ostringstream out;
    kerrow::write_escaped_for_log(out, text);
    return out.str();
}

// Level 85 is gathered until a line end, so the keys 0xC1 and 0xC2 appear as one line
// "[1][2][END]" and not as three. Other levels flush the gathered part first, which keeps the log
// in the order of events.
void keyboard_emulator_base::trace(int level, std::string_view text) {
    if (!trace_ || !trace_->should_log(level)) return;
    if (level != 85) {
        flush_trace();
        trace_->write(level, std::string(text));
        return;
    }
    pending_trace_ += text;
    if (!pending_trace_.empty() && pending_trace_.back() == '\n') flush_trace();
}

void keyboard_emulator_base::flush_trace() {
    if (pending_trace_.empty()) return;
    if (trace_) trace_->write(85, std::move(pending_trace_));
    // A moved-from string may hold anything, so it is emptied explicitly before more is appended.
    pending_trace_.clear();
}

// The name must go, because page_name prefers it and the new number would otherwise have no
// effect.
void keyboard_emulator_base::set_callup(std::int32_t n) {
    numpad_ = n;
    name_.clear();
}

std::string keyboard_emulator_base::page_name() const { return name_.empty() ? std::to_string(numpad_) : name_; }

// Read from the setting on first use and then kept. While it is empty the setting is asked again
// at each call.
std::string const& keyboard_emulator_base::directory() {
    if (directory_.empty()) directory_ = lookup_setting("directory", "");
    return directory_;
}

std::string keyboard_emulator_base::directory_element_folder() { return element_folder(directory()); }

// The pad is cleared after the command; if execute throws, the number stays.
void keyboard_emulator_base::execute_and_reset(std::string const& command, std::string const& element_path) {
    execute(command, element_path);
    numpad_ = 0;
}

// Works in 64 bits so that the step past the limit can be seen: 214748364 followed by 8 would be
// 2147483648 and is held at 2147483647. A negative number, possible through set_callup, grows away
// from zero: -2 and then 5 give -25.
void keyboard_emulator_base::add_digit(int digit) {
    // The pad holds what 32 bits hold; more digits leave it at the limit.
    std::int64_t const next = static_cast<std::int64_t>(numpad_) * 10 + (numpad_ < 0 ? -digit : digit);
    if (next > std::numeric_limits<std::int32_t>::max())
        numpad_ = std::numeric_limits<std::int32_t>::max();
    else if (next < std::numeric_limits<std::int32_t>::min())
        numpad_ = std::numeric_limits<std::int32_t>::min();
    else
        numpad_ = static_cast<std::int32_t>(next);
}

// Appends the bytes to what an earlier call left over and walks through them key by key. A 0xD5 at
// the very end lacks its code and stays in the input until the next call brings it.
void keyboard_emulator_base::feed(std::string_view text) {
    if (trace_ && trace_->should_log(85)) trace(85, "> " + escape_for_log(text) + "\n");
    out_last_read_ = lookup_setting("out_last_read", "no") == "yes";
    input_.append(text);
    // The oldest bytes are dropped, so the newest keys survive.
    if (input_.size() > max_held_input) {
        std::size_t const dropped = input_.size() - max_held_input;
        input_.erase(0, dropped);
        report_status("Keyboard input full, dropped " + std::to_string(dropped) + " bytes");
    }
    // Has to be declared before consumed, whose destructor still reads it through a reference.
    std::size_t at = 0;
    // Whatever leaves the walk, the keys taken so far are gone from input.
    struct consume {
        std::string& input;
        std::size_t& at;
        ~consume() { input.erase(0, at); }
    } const consumed{input_, at};
    while (at < input_.size()) {
        auto const byte = static_cast<unsigned char>(input_[at]);
        try {
            if (byte == 0xD5) {
                trace(85, "[CNTL]");
                if (input_.size() - at < 2) {
                    trace(40, "(Incomplete)");
                    break;
                }
                auto const code = static_cast<unsigned char>(input_[at + 1]);
                // Moved on before the code acts, so a pair that throws counts as taken and is not
                // run again; the single keys below do the same.
                at += 2;
                control_code(code);
            } else {
                ++at;
                key(byte);
            }
        } catch (message_error const& e) {
            report_status(std::string("error parsing keycodes: ") + e.what());
            // The keys after the failed one stay in the input and are taken up by the next feed.
            break;
        }
    }
    trace(85, "[END]\n");
}

// Handles the byte after 0xD5. Code 0x00 opens UTF-8 entry, which a plain 0x00 key closes; D opens
// directory entry, which 0xCE closes. Directory entry leaves name and pad as they were, while
// UTF-8 entry clears both.
void keyboard_emulator_base::control_code(unsigned char code) {
    switch (code) {
    case 0x00:
        line_.clear();
        name_.clear();
        numpad_ = 0;
        mode_ = utf8_entry;
        trace(85, "(UTF-8 input:)");
        return;
    case 'D':
    case 'd':
        line_.clear();
        mode_ = directory_entry;
        trace(85, "d(Directory:)");
        return;
    case 'Q':
    case 'R': trace(85, escape_key_for_log(code) + "(ignored)"); return;
    case 0xF7: trace(85, "[CHNG](ignored)"); return;
    default: trace(85, escape_key_for_log(code) + "(unknown)"); return;
    }
}

void keyboard_emulator_base::key(unsigned char byte) {
    // During UTF-8 entry these bytes can begin a character: "ä" is 0xC3 0xA4, and its first byte
    // would otherwise be taken for the digit 3.
    if (mode_ != utf8_entry && byte >= 0xC0 && byte <= 0xC9) {
        int const digit = byte - 0xC0;
        trace(85, "[" + std::to_string(digit) + "]");
        add_digit(digit);
        return;
    }
    switch (byte) {
    case 0x00:
        // The typed line now stands for the page in page_name, ahead of the pad. An empty line
        // gives the pad its say again.
        name_ = line_;
        line_.clear();
        mode_ = normal;
        trace(85, "(End of UTF-8 input)");
        return;
    case 0x1B: trace(85, "(ESC:keyboard reset)\n"); return;
    case 0xCA:
        numpad_ = 0;
        trace(85, "Resetting keyboard emulator numpad to 0\n");
        return;
    case 0xCD: execute_and_reset("erase", current_element_); return;
    case 0xCE:
        trace(85, "[NEWLINE]\n");
        if (mode_ == directory_entry) {
            // Typing 0xD5 D, "news", 0xCE makes "news" the directory. It must be set before the
            // trace below, which already shows the new element folder.
            directory_ = line_;
            set_directory(directory_);
            trace(40, "(Directory: " + directory_element_folder() + ")\n");
        }
        mode_ = normal;
        return;
    case 0xE9: trace(85, "[MIX](ignored)"); return;
    case 0xF7:
        // With read element 1 and current element 2, the command runs on 1, and 2 becomes the read
        // element, so a second press swaps back.
        std::swap(read_element_, current_element_);
        execute_and_reset("chng", current_element_);
        return;
    case 0xF8:
        // Builds the path from folder and page, so a pad at 214 reads "214" in the current
        // directory. It is stored before the command runs, since 0xF9 and 0xFE use it later.
        read_element_ = directory_element_folder() + "/" + page_name();
        execute("read", read_element_);
        numpad_ = 0;
        return;
    case 0xF9:
        // With nothing read, this press merely copies the current element over and runs no
        // command; the pad keeps its number. The next press then finds a read element and runs.
        if (read_element_.empty()) {
            read_element_ = current_element_;
            return;
        }
        current_element_ = read_element_;
        execute_and_reset("xfer", current_element_);
        return;
    case 0xFE:
        // The setting "out_last_read" picks the target; afterwards no element counts as read.
        execute_and_reset("esc", out_last_read_ ? read_element_ : current_element_);
        read_element_.clear();
        return;
    default:
        // Outside UTF-8 entry just printable ASCII joins the line; other bytes that reach this
        // branch are traced and dropped.
        if (mode_ == utf8_entry || (byte >= 0x20 && byte <= 0x7E)) line_ += static_cast<char>(byte);
        trace(85, escape_key_for_log(byte));
        return;
    }
}

} // namespace tollary::plugin::smartport
