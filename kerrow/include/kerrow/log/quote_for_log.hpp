#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace kerrow {

// Outside text in log lines: one line per message, whatever bytes a peer,
// a device or a client sent, so no value can forge a line or drive a
// terminal.

// What an escape leaves as it is.
enum class log_escape {
    // Printable ASCII only: NUL, tab, line feed, carriage return, quote and
    // backslash with a backslash, every other byte as \xNN.
    every_byte,
    // Text set into a line as it is: the control bytes (C0, DEL and the C1
    // controls U+0080 to U+009F) and bytes of no well-formed UTF-8 sequence
    // are escaped (\0 \t \n \r, else \xNN per byte); everything else stays,
    // quotes, backslashes and the characters of other scripts included.
    text,
    // Keys of a keyboard line: line feed, carriage return, escape and
    // backslash as \n \r \e \\, other printable ASCII (quotes included) as
    // it is, every other byte as \xNN.
    keys,
};

// Writes `value` quoted and escaped for a log line (every_byte); values
// longer than 1000 bytes show their first and last 40 bytes and how many
// were left out.
void quote_for_log(std::ostream& out, std::string_view value);
// The same escapes, the whole value, without quotes.
void write_escaped_for_log(std::ostream& out, std::string_view value, log_escape form = log_escape::every_byte);
std::string quote_for_log(std::string_view value);
// The whole value escaped, without quotes.
std::string escaped_for_log(std::string_view value, log_escape form = log_escape::every_byte);

} // namespace kerrow
