#pragma once
// Comma-separated fields, as the client product lists ids: read a field,
// read a separator, keep the field, and go on while the stream is good. A
// list ends at the first line break or at the end of the input (the
// separator read fails there); end of input inside a quoted run fails the
// stream too. Neither function throws on malformed input.

#include <istream>
#include <string>

namespace tollary::plugin::quenby {

// One field into `out` (replaced in every case; empty when the stream has
// failed already). It ends before a comma, CR, LF or the end; a double quote
// opens a quoted run in which separators are ordinary and "" stands for one
// quote. Bytes pass unchanged; nothing is trimmed.
std::istream& read_csv_field(std::istream& in, std::string& out);

// Takes one character; fails the stream unless it was a comma.
std::istream& read_csv_separator(std::istream& in);

// The name the service itself uses.
inline std::istream& expect_csv_comma(std::istream& in) { return read_csv_separator(in); }

} // namespace tollary::plugin::quenby
