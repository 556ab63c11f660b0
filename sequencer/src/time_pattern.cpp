#include "sequencer/time_pattern.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <chrono>
#include <ctime>
#include <iostream>
#include <limits>
#include <optional>
#include <string_view>

namespace tollary::schedule {

// -- parsing -----------------------------------------------------------------

namespace {

// Calls f for every non-empty piece of text between separators. Patterns
// are parsed on every search, so this stays free of allocations.
template <class F>
void for_each_piece(std::string_view text, std::string_view separators, F&& f) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of(separators, at);
        if (end == std::string_view::npos) end = text.size();
        if (end > at) f(text.substr(at, end - at));
        at = end + 1;
    }
}

// A decimal number as "%d" reads one: blanks, an optional sign, digits.
// Values beyond 32 bits are clamped, so that validation refuses them.
std::optional<std::int32_t> read_number(std::string_view item, std::size_t& pos) {
    while (pos < item.size() && std::isspace(static_cast<unsigned char>(item[pos]))) ++pos;
    if (pos + 1 < item.size() && item[pos] == '+' && std::isdigit(static_cast<unsigned char>(item[pos + 1]))) ++pos;
    char const* first = item.data() + pos;
    char const* last = item.data() + item.size();
    std::int32_t value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::invalid_argument) return std::nullopt;
    if (ec == std::errc::result_out_of_range)
        value = *first == '-' ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
    pos = static_cast<std::size_t>(ptr - item.data());
    return value;
}

value_pattern parse_field(std::string_view field) {
    value_pattern v;
    if (field == "*") {
        v.any = true;
        return v;
    }
    // Empty items (as in "1,,3") are skipped without a word.
    for_each_piece(field, ",", [&](std::string_view item) {
        std::size_t pos = 0;
        std::optional<std::int32_t> low = read_number(item, pos);
        if (!low) {
            std::cerr << "Bad value pattern \"" << item << "\"\n";
            return;
        }
        std::int32_t high = *low;
        if (pos < item.size() && item[pos] == '-') {
            ++pos;
            if (std::optional<std::int32_t> h = read_number(item, pos)) high = *h;
        }
        v.ranges.emplace_back(*low, high);
    });
    return v;
}

void take(value_pattern& target, std::string_view field, int low, int high) {
    value_pattern v = parse_field(field);
    validate_values(v, low, high);
    target = std::move(v);
}

void take_weekdays(value_pattern& target, std::string_view field) {
    value_pattern v = parse_field(field);
    for (auto& [a, b] : v.ranges) {
        if (a == 7) a = 0;
        if (b == 7) b = 0;
    }
    validate_values(v, 0, 7);
    target = std::move(v);
}

value_pattern wildcard() {
    value_pattern v;
    v.any = true;
    return v;
}

} // namespace

void validate_values(value_pattern& values, int low, int high) {
    if (values.any) return;
    for (auto const& [a, b] : values.ranges)
        if (a < low || a > high || b < low || b > high) throw time_pattern_error();
}

time_pattern::time_pattern(std::string text) {
    std::array<std::string_view, 7> f;
    std::size_t count = 0;
    for_each_piece(text, " :", [&](std::string_view piece) {
        if (count < f.size()) f[count] = piece;
        ++count;
    });
    switch (count) {
    case 2:
        take(hours, f[0], 0, 23);
        take(minutes, f[1], 0, 59);
        take(seconds, "0", 0, 59);
        days = months = weekdays = wildcard();
        break;
    case 3:
        take(hours, f[0], 0, 23);
        take(minutes, f[1], 0, 59);
        take(seconds, f[2], 0, 59);
        days = months = weekdays = wildcard();
        break;
    case 5:
        seconds = wildcard();
        take(minutes, f[0], 0, 59);
        take(hours, f[1], 0, 23);
        take(days, f[2], 0, 31);
        take(months, f[3], 0, 12);
        take_weekdays(weekdays, f[4]);
        break;
    case 6:
        take(seconds, f[0], 0, 59);
        take(minutes, f[1], 0, 59);
        take(hours, f[2], 0, 23);
        take(days, f[3], 0, 31);
        take(months, f[4], 0, 12);
        take_weekdays(weekdays, f[5]);
        break;
    default:
        throw time_pattern_error();
    }
}

// -- searching ---------------------------------------------------------------
//
// The search first finds the next (or previous) matching wall-clock time on
// the plain calendar, which knows no time zone, and then places it on the
// time line with the UTC offset in force. Where the offset changes between
// the start and that candidate, the search starts again at the change: the
// wall clock jumped there, so wall-clock times were skipped or come again.

namespace {

constexpr int pass_limit = 100;
// Offset changes crossed by one search; a bound for broken zone data only.
constexpr int segment_limit = 1000;
// Offset changes are looked for at this spacing (zones change far less
// often), then pinned to the second.
constexpr std::int64_t probe_step = 7 * 86400;
// About 17,000 years either side of 1970: calendar years stay in range.
constexpr std::int64_t time_bound = std::int64_t(1) << 39;
constexpr std::int64_t day_seconds = 86400;

using mask = std::uint64_t;

constexpr mask bits(int low, int high) {
    mask upto = high >= 63 ? ~mask(0) : (mask(1) << (high + 1)) - 1;
    return upto & ~((mask(1) << low) - 1);
}
constexpr bool has(mask m, int v) { return ((m >> v) & 1) != 0; }
// The smallest value in [v, high] of m, or -1.
int next_in(mask m, int v, int high) {
    if (v > high) return -1;
    mask in = m & bits(v, high);
    return in ? std::countr_zero(in) : -1;
}
// The largest value in [low, v] of m, or -1.
int prev_in(mask m, int v, int low) {
    if (v < low) return -1;
    mask in = m & bits(low, v);
    return in ? 63 - std::countl_zero(in) : -1;
}

mask compile(value_pattern const& v, int low, int high) {
    if (v.any) return bits(low, high);
    mask m = 0;
    for (auto [a, b] : v.ranges) {
        a = std::max<std::int32_t>(a, low);
        b = std::min<std::int32_t>(b, high);
        if (a <= b) m |= bits(a, b);
    }
    return m;
}

// A weekday range whose ends run downwards (5-7 once 7 became Sunday's 0)
// wraps through the end of the week.
mask compile_weekdays(value_pattern const& v) {
    if (v.any) return bits(0, 6);
    mask m = 0;
    for (auto [a, b] : v.ranges) {
        a = std::clamp<std::int32_t>(a, 0, 6);
        b = std::clamp<std::int32_t>(b, 0, 6);
        m |= a <= b ? bits(a, b) : bits(a, 6) | bits(0, b);
    }
    return m;
}

struct compiled_pattern {
    explicit compiled_pattern(time_pattern const& p)
        : seconds(compile(p.seconds, 0, 59)), minutes(compile(p.minutes, 0, 59)), hours(compile(p.hours, 0, 23)),
          days(compile(p.days, 1, 31)), months(compile(p.months, 1, 12)), weekdays(compile_weekdays(p.weekdays)),
          any_seconds(p.seconds.any) {}

    mask seconds, minutes, hours, days, months, weekdays;
    bool any_seconds;
};

// A weekday field without values stands for Sunday, with a report each
// time it is consulted; `none` is what the field gave.
mask usable_weekdays(compiled_pattern const& p, int none) {
    if (p.weekdays) return p.weekdays;
    std::cerr << "Bad weekday time pattern: wday = " << none << "\n";
    return bits(0, 0);
}

void report_unresolved(std::string const& text) { std::cerr << "Unable to resolve time pattern: " << text << "\n"; }

// -- the plain calendar (days since 1970-01-01, proleptic Gregorian) ---------

struct date {
    int year;
    int month; // 1-12
    int day;   // 1-31
};

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::int64_t day_number(int y, int m, int d) {
    using namespace std::chrono;
    return sys_days(year(y) / month(static_cast<unsigned>(m)) / day(static_cast<unsigned>(d)))
        .time_since_epoch()
        .count();
}
date date_of(std::int64_t n) {
    using namespace std::chrono;
    year_month_day ymd{sys_days(days(n))};
    return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day()))};
}
int weekday_of(std::int64_t n) {
    using namespace std::chrono;
    return static_cast<int>(weekday(sys_days(days(n))).c_encoding());
}
int days_in_month(int y, int m) {
    using namespace std::chrono;
    return static_cast<int>(
        static_cast<unsigned>(year_month_day_last(year(y), month_day_last(month(static_cast<unsigned>(m)))).day()));
}

// The first matching second of the day at or after second x of the day.
std::optional<int> next_time_of_day(compiled_pattern const& p, int x) {
    int h = x / 3600, m = x / 60 % 60, s = x % 60;
    int s0 = next_in(p.seconds, 0, 59), m0 = next_in(p.minutes, 0, 59);
    if (s0 < 0 || m0 < 0) return std::nullopt;
    if (has(p.hours, h)) {
        if (has(p.minutes, m))
            if (int s2 = next_in(p.seconds, s, 59); s2 >= 0) return h * 3600 + m * 60 + s2;
        if (int m2 = next_in(p.minutes, m + 1, 59); m2 >= 0) return h * 3600 + m2 * 60 + s0;
    }
    int h2 = next_in(p.hours, h + 1, 23);
    if (h2 < 0) return std::nullopt;
    return h2 * 3600 + m0 * 60 + s0;
}

// The last matching second of the day at or before second x of the day.
std::optional<int> previous_time_of_day(compiled_pattern const& p, int x) {
    int h = x / 3600, m = x / 60 % 60, s = x % 60;
    int s9 = prev_in(p.seconds, 59, 0), m9 = prev_in(p.minutes, 59, 0);
    if (s9 < 0 || m9 < 0) return std::nullopt;
    if (has(p.hours, h)) {
        if (has(p.minutes, m))
            if (int s2 = prev_in(p.seconds, s, 0); s2 >= 0) return h * 3600 + m * 60 + s2;
        if (int m2 = prev_in(p.minutes, m - 1, 0); m2 >= 0) return h * 3600 + m2 * 60 + s9;
    }
    int h2 = prev_in(p.hours, h - 1, 0);
    if (h2 < 0) return std::nullopt;
    return h2 * 3600 + m9 * 60 + s9;
}

// The first matching wall-clock second at or after c (seconds of the plain
// calendar). Each pass moves to the next date that may match.
std::optional<std::int64_t> calendar_next(compiled_pattern const& p, std::int64_t c, std::string const& text) {
    std::int64_t n = floor_div(c, day_seconds);
    int from = static_cast<int>(c - n * day_seconds);
    for (int pass = 1;; ++pass, from = 0) {
        if (pass > pass_limit) {
            report_unresolved(text);
            return std::nullopt;
        }
        date d = date_of(n);
        if (!has(p.months, d.month)) {
            int y = d.year, m = next_in(p.months, d.month + 1, 12);
            if (m < 0) {
                ++y;
                m = std::max(next_in(p.months, 1, 12), 1);
            }
            n = day_number(y, m, 1);
            continue;
        }
        if (!has(p.days, d.day)) {
            int day = next_in(p.days, d.day + 1, days_in_month(d.year, d.month));
            n = day < 0 ? day_number(d.year, d.month, days_in_month(d.year, d.month)) + 1
                        : day_number(d.year, d.month, day);
            continue;
        }
        mask weekdays = usable_weekdays(p, std::numeric_limits<int>::max());
        int w = weekday_of(n);
        if (!has(weekdays, w)) {
            int w2 = next_in(weekdays, w + 1, 6);
            if (w2 < 0) w2 = next_in(weekdays, 0, 6);
            n += (w2 - w + 7) % 7;
            continue;
        }
        if (std::optional<int> s = next_time_of_day(p, from)) return n * day_seconds + *s;
        ++n;
    }
}

// The last matching wall-clock second at or before c.
std::optional<std::int64_t> calendar_previous(compiled_pattern const& p, std::int64_t c, std::string const& text) {
    std::int64_t n = floor_div(c, day_seconds);
    int from = static_cast<int>(c - n * day_seconds);
    for (int pass = 1;; ++pass, from = day_seconds - 1) {
        if (pass > pass_limit) {
            report_unresolved(text);
            return std::nullopt;
        }
        date d = date_of(n);
        if (!has(p.months, d.month)) {
            int y = d.year, m = prev_in(p.months, d.month - 1, 1);
            if (m < 0) {
                --y;
                m = prev_in(p.months, 12, 1);
                if (m < 0) m = 12;
            }
            n = day_number(y, m, days_in_month(y, m));
            continue;
        }
        if (!has(p.days, d.day)) {
            int day = prev_in(p.days, d.day - 1, 1);
            n = day < 0 ? day_number(d.year, d.month, 1) - 1 : day_number(d.year, d.month, day);
            continue;
        }
        mask weekdays = usable_weekdays(p, std::numeric_limits<int>::min());
        int w = weekday_of(n);
        if (!has(weekdays, w)) {
            int w2 = prev_in(weekdays, w - 1, 0);
            if (w2 < 0) w2 = prev_in(weekdays, 6, 0);
            n -= (w - w2 + 7) % 7;
            continue;
        }
        if (std::optional<int> s = previous_time_of_day(p, from)) return n * day_seconds + *s;
        --n;
    }
}

// -- the time line ------------------------------------------------------------

// The local UTC offset at t in seconds; none where the C library cannot say.
std::optional<long> utc_offset(std::int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!localtime_r(&tt, &tm)) return std::nullopt;
    return tm.tm_gmtoff;
}

// The first second in (from, to] whose offset is not `offset`.
std::optional<std::int64_t> next_offset_change(std::int64_t from, std::int64_t to, long offset) {
    for (std::int64_t p = from; p < to;) {
        std::int64_t q = to - p > probe_step ? p + probe_step : to;
        if (utc_offset(q) != offset) {
            while (q - p > 1) {
                std::int64_t mid = p + (q - p) / 2;
                (utc_offset(mid) == offset ? p : q) = mid;
            }
            return q;
        }
        p = q;
    }
    return std::nullopt;
}

// The first second of the run of seconds with `offset` that ends at `from`,
// when that run starts after `to`.
std::optional<std::int64_t> offset_run_start(std::int64_t from, std::int64_t to, long offset) {
    for (std::int64_t p = from; p > to;) {
        std::int64_t q = p - to > probe_step ? p - probe_step : to;
        if (utc_offset(q) != offset) {
            while (p - q > 1) {
                std::int64_t mid = q + (p - q) / 2;
                (utc_offset(mid) == offset ? p : q) = mid;
            }
            return p;
        }
        p = q;
    }
    return std::nullopt;
}

bool in_bounds(std::int64_t t) { return t > -time_bound && t < time_bound; }

std::int64_t search_next(compiled_pattern const& p, std::string const& text, std::int64_t t) {
    std::int64_t u = t;
    for (int segment = 0; segment < segment_limit && in_bounds(u); ++segment) {
        std::optional<long> offset = utc_offset(u);
        if (!offset) return 0;
        std::optional<std::int64_t> wall = calendar_next(p, u + *offset, text);
        if (!wall) return 0;
        std::int64_t candidate = *wall - *offset;
        std::optional<std::int64_t> change = next_offset_change(u, candidate, *offset);
        if (!change) return candidate;
        u = *change;
    }
    report_unresolved(text);
    return 0;
}

std::int64_t search_previous(compiled_pattern const& p, std::string const& text, std::int64_t t) {
    std::int64_t u = t;
    for (int segment = 0; segment < segment_limit && in_bounds(u); ++segment) {
        std::optional<long> offset = utc_offset(u);
        if (!offset) return 0;
        std::optional<std::int64_t> wall = calendar_previous(p, u + *offset, text);
        if (!wall) return 0;
        std::int64_t candidate = *wall - *offset;
        std::optional<std::int64_t> start = offset_run_start(u, candidate, *offset);
        if (!start) {
            // A wildcard second reaches to the end of its minute.
            return p.any_seconds && candidate != t ? candidate + 1 : candidate;
        }
        u = *start - 1;
    }
    report_unresolved(text);
    return 0;
}

} // namespace

std::int64_t next_matching_time(std::string const& pattern, std::int64_t t) {
    if (!in_bounds(t)) return 0;
    try {
        return search_next(compiled_pattern(time_pattern(pattern)), pattern, t);
    } catch (time_pattern_error const&) {
        return 0;
    }
}

std::int64_t previous_matching_time(std::string const& pattern, std::int64_t t) {
    if (!in_bounds(t)) return 0;
    try {
        return search_previous(compiled_pattern(time_pattern(pattern)), pattern, t);
    } catch (time_pattern_error const&) {
        return 0;
    }
}

} // namespace tollary::schedule
