#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kerrow {

// One command line as the Windows C runtime splits it into arguments, the
// rule that the documents' command lines were written for:
// - blanks and tabs outside double quotes separate arguments (runs of them
//   count as one; leading and trailing ones give nothing);
// - a double quote starts or ends a quoted part, in which blanks and tabs
//   are kept; inside one, two double quotes in a row give one literal
//   double quote and the part goes on;
// - 2n backslashes before a double quote give n backslashes, and the quote
//   acts as above; 2n+1 give n backslashes and a literal double quote;
//   backslashes anywhere else are literal;
// - a quoted part left open runs to the end of the line.
// Any other byte (NUL included) is kept as it is.
std::vector<std::string> split_command_line(std::string_view line);

// A piece of a command line put together from a written text and values
// inserted into it (the values of variables).
struct command_line_piece {
    std::string text;
    bool inserted = false; // a value: taken as it is
};

// The same rule over the written pieces, while an inserted value goes
// into the argument where it stands as it is: its blanks, tabs, double
// quotes and backslashes neither split, quote nor escape, and they leave
// the quoting of the text around them as it was. An empty value adds no
// argument of its own.
std::vector<std::string> split_command_line(std::vector<command_line_piece> const& pieces);

// The inverse: the argument quoted so that split_command_line gives it back
// unchanged, bare when it is not empty and holds no blank, tab or double
// quote.
std::string quote_command_line_argument(std::string_view argument);
// The arguments quoted and joined by single blanks.
std::string join_command_line(std::vector<std::string> const& arguments);

} // namespace kerrow
