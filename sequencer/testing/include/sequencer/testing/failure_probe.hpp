#pragma once

// Item actor data that tells whether the item's work was declared failed
// (declare_failure finds it as it finds a trevo_feedback).

#include <atomic>

#include "sequencer/feedback.hpp"

namespace tollary::schedule::testing {

class failure_probe : public feedback_base {
public:
    void declare_failure() override { failed = true; }
    std::atomic<bool> failed = false;
};

} // namespace tollary::schedule::testing
