#pragma once

#include <memory>

namespace tollary::plugin::mvcp {

// The reconnect delay: 1 s, then 1.2 times longer after every further
// problem, at most max_interval (0: no bound).
class try_retry_manager : public std::enable_shared_from_this<try_retry_manager> {
public:
    double interval = 1.0;
    double max_interval = 30.0;
    double initial_interval = 1.0;
    int attempts = 0;

    void next_try() {
        if (attempts != 0) interval *= 1.2;
        if (max_interval != 0 && interval > max_interval) interval = max_interval;
        ++attempts;
    }
    void reset() {
        interval = initial_interval;
        attempts = 0;
    }
};

} // namespace tollary::plugin::mvcp
