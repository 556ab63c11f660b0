/*
 * Logs a warning when a scope takes longer than its limit. The constructor notes the start on a
 * steady clock; unless dismissed, the destructor compares the elapsed time and writes through the
 * given logger or the current context.
 */
#include "kerrow/log/scoped_time_check.hpp"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <utility>

namespace kerrow {

namespace {

// `value` in units of `scale` nanoseconds, with up to three decimals.
std::string scaled(std::int64_t ns, std::int64_t scale, char const* unit) {
    char text[64];
    // The fixed decimals guarantee a point, where the stripping of zeros stops: 1500 ns in us goes
    // from 1.500 to 1.5, and 2000 ns from 2.000 to 2.
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ns) / static_cast<double>(scale));
    std::string s = text;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s + " " + unit;
}

} // namespace

std::string duration_text(timedelta d) {
    std::int64_t const ns = d.count();
    // INT64_MIN has no positive counterpart, so negating it would overflow. The magnitude picks
    // the unit, while the printed value keeps its sign: -1500 gives -1.5 us.
    std::int64_t const magnitude = ns >= 0 ? ns : ns == INT64_MIN ? INT64_MAX : -ns;
    if (magnitude < 1000) return std::to_string(ns) + " ns";
    if (magnitude < 1000000) return scaled(ns, 1000, "us");
    if (magnitude < 1000000000) return scaled(ns, 1000000, "ms");
    return scaled(ns, 1000000000, "s");
}

scoped_time_check::scoped_time_check(std::string label, std::int64_t limit_microseconds, logger_ptr logger)
    : label_(std::move(label)), limit_us_(limit_microseconds), logger_(std::move(logger)),
      start_(std::chrono::steady_clock::now()) {}

scoped_time_check::~scoped_time_check() {
    if (dismissed_) return;
    try {
        auto const elapsed = std::chrono::steady_clock::now() - start_;
        auto const elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
        // Saturates instead of overflowing when microseconds become nanoseconds, so a huge limit
        // stays huge.
        std::int64_t const limit_ns = limit_us_ >= INT64_MAX / 1000   ? INT64_MAX
                                      : limit_us_ <= INT64_MIN / 1000 ? INT64_MIN
                                                                      : limit_us_ * 1000;
        if (elapsed_ns <= limit_ns) return;
        // Looked up here and not at construction, so a check without its own logger uses the
        // context in force when the scope ends.
        logger_ptr logger = logger_ ? logger_ : get_logger_context();
        if (!logger || !logger->should_log(20)) return;
        logger->stream(20) << "Performance warning: " << duration_text(timedelta::nanoseconds(elapsed_ns))
                           << " elapsed during " << label_ << ".\nExpected less than "
                           << duration_text(timedelta::nanoseconds(limit_ns)) << ".\n";
    } catch (std::exception const&) {
        // A destructor must not throw; a lost warning is the lesser harm.
    }
}

} // namespace kerrow
