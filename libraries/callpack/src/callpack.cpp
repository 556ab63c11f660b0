#include "callpack/callpack.hpp"

namespace tollary::plugin {

// Defined here, so that the class's type information lives in this library
// and every plug-in sees the same class.
callpack::callpack() = default;
callpack::~callpack() = default;

} // namespace tollary::plugin
