#pragma once

#include <stdexcept>
#include <string>

namespace tollary::timecode {

// A text that is not a timecode at the given rate, or a rate at which no
// timecode text exists (zero, negative, not finite).
class failed_conversion : public std::runtime_error {
public:
    failed_conversion();
};

// Text that make_location refuses; the text says why.
class make_location_bad_input : public std::runtime_error {
public:
    explicit make_location_bad_input(std::string const& what);
};

// make_duration's form of make_location_bad_input, with the same text.
class make_duration_bad_input : public std::runtime_error {
public:
    explicit make_duration_bad_input(std::string const& what);
};

} // namespace tollary::timecode
