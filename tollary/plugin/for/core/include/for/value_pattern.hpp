#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace tollary::plugin {

// The integer values a loop's `range` names: "*" (every integer from 0 up)
// or parts separated by ",", each one integer ("7") or two joined by "-"
// ("2-5", "-3-4"), with optional leading blanks and signs; text after what
// was read is ignored. Parts that do not begin with a number are reported
// on `errors` ("Bad value pattern \"<part>\"") and left out; empty ones are
// left out silently. Numbers beyond the 32-bit range are clamped to it.
class value_pattern {
public:
    value_pattern(std::string const& text, std::ostream& errors);

    // The values in ascending order from the low end of the first range
    // written, each at least `width` characters, zero-filled on the left
    // (before a minus sign). 2147483647 is never given. At most `limit`
    // values.
    std::vector<std::string> values(std::size_t width, std::size_t limit) const;

    bool is_everything() const noexcept { return everything_; }
    std::vector<std::pair<std::int32_t, std::int32_t>> const& ranges() const noexcept { return ranges_; }

private:
    bool everything_ = false;
    std::vector<std::pair<std::int32_t, std::int32_t>> ranges_;
};

} // namespace tollary::plugin
