#pragma once

#include <string>

namespace kerrow {

// A new random identifier: a version 4 UUID in its 36-character text form
// (lower-case hexadecimal, "-" after the 4th, 6th, 8th and 10th byte).
std::string create_unique_id();

} // namespace kerrow
