#pragma once

#include <stdexcept>

// Why a child's time attribute could not be read; the timing handlers
// write the reason into the child's `timeline_error` attribute.

namespace tollary::plugin {

class timeline_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The attribute is missing or empty.
class timeline_attribute_not_found_error : public timeline_error {
public:
    using timeline_error::timeline_error;
};

} // namespace tollary::plugin
