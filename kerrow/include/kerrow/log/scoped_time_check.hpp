#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "kerrow/log/logger.hpp"
#include "kerrow/time/time.hpp"

namespace kerrow {

// A span as a number with a unit: "850 ns", "12.5 us", "100 ms", "1.25 s"
// (at most three decimals, trailing zeros dropped).
std::string duration_text(timedelta d);

// Guards a block that should be quick. When the scope is left after more
// than `limit_microseconds`, one level-20 message goes to the logger (the
// thread's logger context when none is given):
//   "Performance warning: <elapsed> elapsed during <label>.\n"
//   "Expected less than <limit>.\n"
// Time is measured on the steady clock, so wall-clock changes do not count.
class scoped_time_check {
public:
    scoped_time_check(std::string label, std::int64_t limit_microseconds, logger_ptr logger = nullptr);
    ~scoped_time_check();
    scoped_time_check(scoped_time_check const&) = delete;
    scoped_time_check& operator=(scoped_time_check const&) = delete;

    // No warning for this scope, however long it takes (a wait that ended
    // as expected, for instance).
    void dismiss() noexcept { dismissed_ = true; }

private:
    std::string label_;
    std::int64_t limit_us_;
    logger_ptr logger_;
    std::chrono::steady_clock::time_point start_;
    bool dismissed_ = false;
};

} // namespace kerrow
