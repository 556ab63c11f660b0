#pragma once

// How MVCP command lines are built: words separated by single blanks,
// values quoted only where a blank, tab or edge quote needs it.

#include <sstream>
#include <string>

namespace tollary::plugin::mvcp {

// The value in double quotes when it holds a blank or a tab, begins or ends
// with a double quote, or is empty; otherwise unchanged. Nothing inside is
// escaped.
std::string quote_argument(std::string const& value);

class command_line_builder {
public:
    command_line_builder& add_word(std::string const& word) { return add_argument(word); }
    command_line_builder& add_argument(std::string const& value);
    std::string str() const { return text_.str(); }

private:
    bool first_ = true;
    std::ostringstream text_;
};

// True when the line holds a CR, LF or NUL byte: sent, it would end the
// command early or start another one.
bool breaks_line(std::string const& line) noexcept;

} // namespace tollary::plugin::mvcp
