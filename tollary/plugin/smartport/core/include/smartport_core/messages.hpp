#pragma once

// The message lines of the Intelligent Interface: a command character, a
// backslash, fields separated by backslashes, and a final pair of
// backslashes after which anything is ignored. The protocol has no escape:
// no field can hold a backslash. Also the helpers every part of the
// handler shares: settings, field text, escaping for logs.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sequencer/item.hpp"

namespace tollary::plugin::smartport {

// A malformed message or a refused command; what() is the text reported.
class message_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One value of the data sequence handed to an element: no value (the
// field is left without one) or a text.
using field_value = std::optional<std::string>;

// The setting's flattened text below the handler entry; a missing entry is
// created with the default, and an empty text gives the default.
std::string read_setting(schedule::item const& handler, std::string const& name, std::string const& default_text);
// The setting (created with "9600" when missing; an empty text stays
// empty) as a signed 32-bit decimal with an optional sign; anything else is
// std::runtime_error "Invalid <name>: <text>".
std::int32_t read_int_setting(schedule::item const& handler, std::string const& name);
// Whether the setting "encoding" (default "ISO-8859-1") is exactly
// "UTF-8"; then "Using utf8 coding\n" goes to the current logger context
// at level 85.
bool uses_utf8(schedule::item const& handler);
// The Latin-1 text up to its first NUL byte, as UTF-8.
std::string latin1_to_utf8_string(std::string_view text);
// Field bytes as the tree gets them: cut at the first NUL byte, converted
// from Latin-1 unless uses_utf8.
std::string decode_field(schedule::item const& handler, std::string_view bytes);
// From the first byte that is not "0"; an empty or all-zero text stays.
std::string strip_leading_zeros(std::string const& text);

// Printable form of bytes for log lines and status texts: NUL \0, TAB \t,
// LF \n, CR \r, '"' \", '\' \\, 0x20-0x7E as they are, any other byte
// \xHH (lower-case hex).
std::string escape_for_log(std::string_view text);
// One byte as the keyboard trace writes it: LF \n, CR \r, ESC \e,
// '\' \\, 0x20-0x7E as it is, any other byte \xHH.
std::string escape_key_for_log(unsigned char byte);

// The cursor over one message line (without its CR LF). Holds pointers
// into the caller's bytes, which must outlive it.
class message_reader {
public:
    // message_error "Expected command parameters to end with \\" unless
    // the last backslash of the line follows another one that is not the
    // line's first byte; params_end is that first one of the pair.
    message_reader(schedule::item handler, char const* begin, char const* end);

    // The next field, decoded (decode_field); message_error "Too few
    // fields" at params_end. A field ends at the next backslash before
    // params_end, or at params_end.
    std::string next_field();
    // strip_leading_zeros of next_field.
    std::string next_number();
    // The raw bytes from the cursor to params_end.
    std::string rest() const;
    // rest, or "[Empty]" when it is empty.
    std::string rest_or_empty() const;
    // A byte 0x05 between the cursor and params_end.
    bool has_enquiry() const;
    // Every remaining field; one that is exactly one space is no value
    // unless the setting "space_means_empty" is "yes".
    std::vector<field_value> field_values();

    char const* begin() const noexcept { return begin_; }
    char const* cursor() const noexcept { return cursor_; }
    char const* params_end() const noexcept { return params_end_; }
    void set_cursor(char const* at) noexcept { cursor_ = at; }
    schedule::item const& handler() const noexcept { return handler_; }

private:
    schedule::item handler_;
    char const* begin_;
    char const* cursor_;
    char const* params_end_;
};

} // namespace tollary::plugin::smartport
