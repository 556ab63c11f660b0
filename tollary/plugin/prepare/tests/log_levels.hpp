#pragma once

#include <string>

#include "test_support.hpp"

// The level of the first message with exactly that text; -1 when none.
inline int level_of(tollary::plugin::testing::memory_logger const& log, std::string const& text) {
    for (auto const& m : log.target->messages())
        if (m.text == text) return m.level;
    return -1;
}
