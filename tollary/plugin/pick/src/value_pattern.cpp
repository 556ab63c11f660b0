/*
 * Expands pattern text in two stages. The text is first split at commas, and `read_part` turns
 * each part into a closed range, calling `read_int` for each bound; `read_int` shortens the view
 * it is given, so the second call starts where the first ended. The ranges are then walked with
 * the last number as the only state, which keeps the result strictly increasing and free of
 * duplicates even when ranges overlap.
 */
#include "value_pattern.hpp"

#include <cctype>
#include <charconv>
#include <iostream>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/algorithm/string/split.hpp>

namespace tollary::plugin {

namespace {

struct range {
    std::int64_t low, high;
};

// A signed decimal 32-bit integer after optional blanks, as "%d" reads it.
std::optional<std::int64_t> read_int(std::string_view& s) {
    std::size_t k = 0;
    while (k < s.size() && std::isspace(static_cast<unsigned char>(s[k]))) ++k;
    std::string_view rest = s.substr(k);
    // `from_chars` takes a minus but not a plus, so the plus is removed by hand, and "+-5" has to
    // be refused separately below.
    bool const plus = !rest.empty() && rest.front() == '+';
    if (plus) rest.remove_prefix(1);
    std::int32_t v = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
    if (ec != std::errc() || (plus && !rest.empty() && rest.front() == '-')) return std::nullopt;
    s = std::string_view(end, rest.data() + rest.size() - end);
    return v;
}

// "%d-%d": one or two integers.
std::optional<range> read_part(std::string_view s) {
    std::optional<std::int64_t> low = read_int(s);
    if (!low) return std::nullopt;
    range r{*low, *low};
    // Only a "-" directly after the first number joins a second, so "-3--1" gives -3 to -1. If no
    // number follows, as in "4-", the range stays 4 to 4.
    if (!s.empty() && s.front() == '-') {
        s.remove_prefix(1);
        if (std::optional<std::int64_t> high = read_int(s)) r.high = *high;
    }
    return r;
}

bool blank(std::string_view s) {
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

} // namespace

std::vector<std::int64_t> value_pattern_numbers(std::string const& text, std::size_t limit) {
    std::vector<std::int64_t> numbers;
    if (text == "*") {
        std::cerr << "Value pattern \"*\" names every number; no numbers are taken from it\n";
        return numbers;
    }
    std::vector<std::string> parts;
    boost::algorithm::split(parts, text, [](char c) { return c == ','; });
    std::vector<range> ranges;
    for (std::string const& part : parts) {
        if (blank(part)) continue;
        if (std::optional<range> r = read_part(part))
            ranges.push_back(*r);
        else
            std::cerr << "Bad value pattern \"" << part << "\"\n";
    }
    if (ranges.empty()) return numbers;
    std::int64_t n = ranges.front().low;
    for (;;) {
        // Tested with a further number in hand, so a pattern giving exactly `limit` numbers ends
        // without the message.
        if (numbers.size() == limit) {
            std::cerr << "Value pattern \"" << text << "\" gives more than " << limit << " numbers; only the first "
                      << limit << " are taken\n";
            break;
        }
        numbers.push_back(n);
        std::int64_t const next = n + 1; // 64 bits: one past the largest 32-bit number still fits
        std::optional<std::int64_t> found;
        // For "1-3,7" after 3, `next` is 4: no range holds it, 7 is the lowest start beyond it,
        // and the walk jumps there. A range that holds `next` wins over any start found earlier.
        for (range const& r : ranges) {
            if (r.low <= next && next <= r.high) {
                found = next;
                break;
            }
            if (r.high >= next && (!found || r.low < *found)) found = r.low;
        }
        if (!found) break;
        n = *found;
    }
    return numbers;
}

} // namespace tollary::plugin
