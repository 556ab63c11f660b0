#pragma once

#include <stdexcept>

namespace tollary::plugin {

// Input of a box or of a GPO command that cannot be read.
class bad_data : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace tollary::plugin
