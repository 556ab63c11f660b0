#include "element_library/add_timecode_offset.hpp"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>

#include "kerrow/time/time.hpp"

namespace tollary::plugin {

namespace {

double constexpr default_frame_rate = 25.0;

// The span of "h:m:s:f" in nanoseconds; nothing when the text is not of
// that form or the span does not fit.
std::optional<std::int64_t> four_number_span(std::string const& text, double frame_rate) {
    std::istringstream in(text);
    std::int32_t h = 0, m = 0, s = 0, f = 0;
    char c1 = 0, c2 = 0, c3 = 0;
    if (!(in >> h >> c1 >> m >> c2 >> s >> c3 >> f)) return std::nullopt;
    // In 64 bits, so that no sum overflows; the whole seconds must fit the
    // 32-bit signed count of the four-number form.
    std::int64_t const seconds = (static_cast<std::int64_t>(h) * 60 + m) * 60 + s;
    if (seconds < std::numeric_limits<std::int32_t>::min() || seconds > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    if (!std::isfinite(frame_rate) || frame_rate <= 0) frame_rate = default_frame_rate;
    double const frame_ns = std::round(static_cast<double>(f) * 1e9 / frame_rate);
    // Frames below 2^62 ns and seconds below 2^61 ns: the sum stays inside
    // int64.
    if (!(std::fabs(frame_ns) < 4.6e18)) return std::nullopt;
    return seconds * 1'000'000'000 + static_cast<std::int64_t>(frame_ns);
}

std::optional<kerrow::time> shifted(kerrow::time base, std::int64_t span) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(base.count(), span, &result)) return std::nullopt;
    return kerrow::time::from_nanoseconds(result);
}

} // namespace

schedule::moment add_timecode_offset(schedule::moment const& base, std::string const& text, double frame_rate) {
    std::optional<std::int64_t> span = four_number_span(text, frame_rate);
    if (!span) {
        try {
            span = kerrow::timedelta::from_string(text).count();
        } catch (kerrow::bad_time_value const&) {
        }
    }
    if (span) {
        if (auto const end = shifted(base.system(), *span)) return schedule::moment(*end);
    }
    std::cerr << ("Unrecognized timecode string: " + text + "\n");
    return schedule::moment(base.system());
}

} // namespace tollary::plugin
