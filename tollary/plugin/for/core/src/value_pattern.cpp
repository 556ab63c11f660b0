/*
 * Parses the pattern text once, in the constructor, into ranges kept as written, neither sorted
 * nor merged. Overlaps and order are dealt with only when the values are listed, by stepping from
 * each value to the next higher one.
 */
#include "for/value_pattern.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

namespace tollary::plugin {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// One decimal integer at `pos`, after optional blanks and a sign, as the
// "%d" conversion reads it; clamped to the 32-bit range.
std::optional<std::int32_t> read_integer(std::string_view text, std::size_t& pos) {
    std::size_t p = pos;
    while (p < text.size() && is_blank(text[p])) ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    std::size_t const digits = p;
    std::int64_t value = 0;
    // The cap at one above INT32_MAX keeps the 64-bit product from overflowing however many digits
    // follow, and still lets -2147483648 come out exact once the sign is applied.
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p)
        value = std::min<std::int64_t>(value * 10 + (text[p] - '0'), std::int64_t(INT32_MAX) + 1);
    // A lone sign or blanks leave `pos` where it was, since it moves only when a digit was read.
    if (p == digits) return std::nullopt;
    pos = p;
    if (negative) value = -value;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

bool is_empty_part(std::string_view part) { return std::all_of(part.begin(), part.end(), is_blank); }

std::string padded(std::int32_t value, std::size_t width) {
    std::string text = std::to_string(value);
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

} // namespace

value_pattern::value_pattern(std::string const& text, std::ostream& errors) {
    if (text == "*") {
        everything_ = true;
        return;
    }
    std::string_view rest(text);
    for (;;) {
        std::size_t const comma = rest.find(',');
        std::string_view const part = rest.substr(0, comma);
        if (!is_empty_part(part)) {
            std::size_t pos = 0;
            if (auto low = read_integer(part, pos)) {
                std::int32_t high = *low;
                // A leading minus went with the first number, so "-3-4" is -3 to 4. The joining
                // minus must follow the digits directly: "5 -7" gives just 5.
                if (pos < part.size() && part[pos] == '-') {
                    ++pos;
                    if (auto h = read_integer(part, pos)) high = *h;
                }
                ranges_.emplace_back(*low, high);
            } else {
                errors << "Bad value pattern \"" << part << "\"\n";
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}

std::vector<std::string> value_pattern::values(std::size_t width, std::size_t limit) const {
    std::vector<std::string> out;
    std::int32_t current;
    if (everything_)
        current = 0;
    else if (!ranges_.empty())
        current = ranges_.front().first;
    else
        return out;

    // Stopping at INT32_MAX also keeps `current + 1` from overflowing.
    while (current != INT32_MAX && out.size() < limit) {
        out.push_back(padded(current, width));
        std::int32_t const n = current + 1;
        if (everything_ || std::any_of(ranges_.begin(), ranges_.end(),
                                       [n](auto const& r) { return r.first <= n && n <= r.second; })) {
            current = n;
            continue;
        }
        std::optional<std::int32_t> next;
        // No range holds `n` here, so any range ending at or after it starts above it, and the
        // lowest start comes next: with "1-2,8,5-6", after 2 comes 5. Values therefore only rise
        // and overlaps give no duplicates.
        for (auto const& [low, high] : ranges_)
            if (high >= n && (!next || low < *next)) next = low;
        if (!next) break;
        current = *next;
    }
    return out;
}

} // namespace tollary::plugin
