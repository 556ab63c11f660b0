#pragma once

#include <cstddef>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kerrow {

// Text that is not base-64.
class b64_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Standard base-64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string b64encode(std::string_view bytes);

// True when b64decode accepts the text: groups of four alphabet characters,
// padding only in the last group, blanks and line breaks anywhere ignored.
bool b64validate(std::string_view text);

// The bytes the text stands for; b64_error when b64validate is false.
std::string b64decode(std::string_view text);
void b64decode(char const* chars, std::size_t count, std::ostream& out);

} // namespace kerrow
