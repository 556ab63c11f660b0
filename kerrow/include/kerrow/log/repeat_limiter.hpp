#pragma once

// Keeps a line that repeats from flooding the log. A line of a new kind
// (an error text, a kind of fault) goes out at once; the same kind again
// only when `interval` has passed since it last went out, and the lines
// held back in between are counted, so the next one can say how many.
// One instance per stream of lines; not thread-safe.

#include "kerrow/log/held_back_text.hpp"
#include "kerrow/time/time.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kerrow {

class repeat_limiter {
public:
    explicit repeat_limiter(timedelta interval) : interval_(interval) {}

    // Whether a line of `kind` goes out at `now` (a monotonic time). When
    // it does, `held_back` is how many lines of that kind were held back
    // since the last one went out (held_back_text words it); when it does
    // not, the line is counted.
    bool admit(std::string_view kind, timedelta now, std::uint64_t& held_back);
    // Lines held back since the last one went out.
    std::uint64_t held_back() const noexcept { return held_back_; }
    // Forgets the last kind: the next line goes out at once (a link that
    // came up again, say).
    void reset() noexcept;

private:
    timedelta interval_;
    std::optional<timedelta> last_written_;
    std::string last_kind_;
    std::uint64_t held_back_ = 0;
};

} // namespace kerrow
