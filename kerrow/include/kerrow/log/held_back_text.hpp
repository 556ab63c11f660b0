#pragma once

// The words a paced line ends with: the count of lines of its kind that a
// repeat_limiter held back since the last one went out. Apart from
// repeat_limiter.hpp, which includes it, so that code built as C++17 (the
// WebSocket bridges) can say it too.

#include <cstdint>
#include <string>

namespace kerrow {

// " (N more since the last report)", or nothing for 0.
std::string held_back_text(std::uint64_t held_back);

} // namespace kerrow
