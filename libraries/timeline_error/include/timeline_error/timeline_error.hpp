#pragma once

// Why a timing handler cannot turn a child's time attribute into a moment.
// The handlers catch these while planning a child and write the reason
// into the child's attribute `timeline_error` (the empty text once the
// child is planned), so an operator sees in the tree why a child did not
// run.

#include <stdexcept>

namespace tollary::plugin {

// The attribute holding the reason.
inline constexpr char const timeline_error_attribute[] = "timeline_error";

// The time text cannot be read.
class timeline_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The child has no time at all.
class timeline_attribute_not_found_error : public timeline_error {
public:
    using timeline_error::timeline_error;
};

} // namespace tollary::plugin
