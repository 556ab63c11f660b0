/*
 * Converts times and spans, held as signed 64-bit nanosecond counts, to and from decimal seconds,
 * ISO 8601 text, calendar fields and strftime output. Parsers work in whole seconds and
 * nanoseconds, check the range and throw bad_time_value for what they refuse. Formatters go the
 * other way through split(), which rounds down so that the fraction counts forward even before the
 * epoch. The timeformat filled in while parsing can be given to as_iso8601 to write another time
 * in the same style.
 */
#include "kerrow/time/time.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

namespace kerrow {

namespace {

// Signed decimal seconds to nanoseconds, exactly for up to nine decimals;
// further digits are truncated. Spans that int64 nanoseconds cannot hold
// are refused.
std::int64_t parse_decimal_seconds(std::string_view text, bool allow_sign) {
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        if (!allow_sign) throw bad_time_value("Bad time value: " + std::string(text));
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    auto dot = s.find('.');
    std::string_view whole = s.substr(0, dot);
    std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    // One side of the dot may be missing: "5." and ".5" parse, while an empty text, "-" and "."
    // are refused.
    if (whole.empty() && frac.empty()) throw bad_time_value("Bad time value: " + std::string(text));
    // The magnitude's bound: one more below zero than above.
    std::uint64_t const limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    std::uint64_t const max_secs = limit / 1000000000;
    auto out_of_range = [&] { return bad_time_value("Time value out of range: " + std::string(text)); };
    std::uint64_t secs = 0;
    for (char c : whole) {
        if (c < '0' || c > '9') throw bad_time_value("Bad time value: " + std::string(text));
        auto const digit = static_cast<std::uint64_t>(c - '0');
        // Tests secs * 10 + digit > max_secs without computing a product that could wrap. With
        // max_secs 9223372036 and secs 922337203, the digit 6 gives a bound of 922337203 and
        // passes, while 7 gives 922337202 and is refused.
        if (secs > (max_secs - digit) / 10) throw out_of_range();
        secs = secs * 10 + digit;
    }
    std::uint64_t nanos = 0;
    int digits = 0;
    for (char c : frac) {
        if (c < '0' || c > '9') throw bad_time_value("Bad time value: " + std::string(text));
        // Digits past the ninth no longer count, but the check above still requires them to be
        // digits.
        if (digits < 9) {
            nanos = nanos * 10 + static_cast<std::uint64_t>(c - '0');
            ++digits;
        }
    }
    // Pads to nine places, so that ".5" becomes 500000000 and not 5.
    for (; digits < 9; ++digits) nanos *= 10;
    std::uint64_t const total = secs * 1000000000 + nanos; // secs <= max_secs: no wrap
    // The seconds check alone would let 9223372036.9 through; the largest positive value is
    // 9223372036.854775807.
    if (total > limit) throw out_of_range();
    // Modular conversion: 2^63 below zero becomes INT64_MIN.
    return negative ? static_cast<std::int64_t>(0 - total) : static_cast<std::int64_t>(total);
}

// Whole seconds since the epoch (rounded down) and the nanoseconds past
// them, for every int64 count.
struct seconds_and_nanos {
    std::int64_t secs;
    std::int64_t nanos;
};

seconds_and_nanos split(time t) {
    std::int64_t secs = t.count() / 1000000000;
    std::int64_t nanos = t.count() % 1000000000;
    // Integer division rounds toward zero, so a negative remainder is moved into the second
    // before: -1 ns becomes second -1 with 999999999 ns. The nanos returned are therefore between
    // 0 and 999999999.
    if (nanos < 0) {
        --secs;
        nanos += 1000000000;
    }
    return {secs, nanos};
}

std::tm to_tm(std::int64_t secs, bool local) {
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    if (local)
        localtime_r(&tt, &tm);
    else
        gmtime_r(&tt, &tm);
    return tm;
}

std::tm to_tm(time t, bool local) { return to_tm(split(t).secs, local); }

} // namespace

// Rounds to the nearest nanosecond, so a product that lands just under a whole number does not
// lose one.
timedelta timedelta::from_seconds(double s) { return timedelta(static_cast<std::int64_t>(std::llround(s * 1e9))); }

timedelta timedelta::from_string(std::string_view text) { return timedelta(parse_decimal_seconds(text, true)); }

time time::now() noexcept {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    return time(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

time time::from_string(std::string_view text) { return time(parse_decimal_seconds(text, true)); }

// Rounds down: half a second before the epoch gives -1, not 0.
std::time_t time::to_time_t() const noexcept { return static_cast<std::time_t>(split(*this).secs); }

std::int64_t as_nanoseconds(timedelta d) noexcept { return d.count(); }
std::int64_t as_nanoseconds(time t) noexcept { return t.count(); }
// The millisecond conversions round toward zero, unlike split(): -1500000 ns gives -1.
std::int64_t as_milliseconds(timedelta d) noexcept { return d.count() / 1000000; }
std::int64_t as_milliseconds(time t) noexcept { return t.count() / 1000000; }
double as_seconds(timedelta d) noexcept { return static_cast<double>(d.count()) / 1e9; }
double as_seconds(time t) noexcept { return static_cast<double>(t.count()) / 1e9; }

std::string as_seconds_with_centiseconds(timedelta d) {
    std::int64_t cs = d.count() / 10000000;
    char buf[40];
    // The sign is printed apart from the digits because the whole part of -0.5 s is 0 and would
    // lose it; the result is "-0.50". Spans shorter than a centisecond come out as "0.00" without
    // a sign.
    std::snprintf(buf, sizeof buf, "%s%lld.%02lld", cs < 0 ? "-" : "", static_cast<long long>(std::llabs(cs) / 100),
                  static_cast<long long>(std::llabs(cs) % 100));
    return buf;
}
std::string as_seconds_with_centiseconds(time t) { return as_seconds_with_centiseconds(t - time::zero); }

std::string as_iso8601_utc(time t) {
    std::tm tm = to_tm(t, false);
    // Date and fraction both come from split(), so they agree before the epoch: -1 ns prints as
    // 1969-12-31T23:59:59.999999999Z.
    std::int64_t frac = split(t).nanos;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(frac));
    return buf;
}

std::string as_rfc3339_utc(time t) {
    std::tm tm = to_tm(t, false);
    // Cut, not rounded, so that .9996 s prints as .999 and cannot carry into the next second.
    std::int64_t ms = split(t).nanos / 1000000;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(ms));
    return buf;
}

namespace {

// The parts of an ISO 8601 text; `zone` is empty for a local time.
struct iso8601_parts {
    std::tm tm{};
    std::int64_t nanos = 0;
    bool fraction = false;
    char separator = 'T';
    std::string zone;
    int offset = 0;
};

// Reads date and time from fixed positions in the first 19 characters, then an optional fraction
// and an optional zone. It collects the fields and leaves turning them into an instant to the
// callers, since a text without a zone needs the local rules.
iso8601_parts parse_iso8601(std::string_view text) {
    auto bad = [&] { return bad_time_value("Bad ISO 8601 time: " + std::string(text)); };
    // Reads exactly `len` digits at `pos`; signs, blanks and a text that ends too early are
    // refused.
    auto num = [&](std::size_t pos, std::size_t len) {
        if (pos + len > text.size()) throw bad();
        int v = 0;
        for (std::size_t i = pos; i < pos + len; ++i) {
            if (text[i] < '0' || text[i] > '9') throw bad();
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    // The length test has to come first, since it keeps the indexing after it inside the text.
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
        text[13] != ':' || text[16] != ':')
        throw bad();
    iso8601_parts p;
    std::tm& tm = p.tm;
    p.separator = text[10];
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(5, 2) - 1;
    tm.tm_mday = num(8, 2);
    tm.tm_hour = num(11, 2);
    tm.tm_min = num(14, 2);
    tm.tm_sec = num(17, 2);
    // Second 60 is let through for leap seconds; timegm and mktime carry it into the next minute.
    if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
        throw bad();
    std::size_t pos = 19;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int digits = 0;
        std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            if (digits < 9) {
                p.nanos = p.nanos * 10 + (text[pos] - '0');
                ++digits;
            }
            ++pos;
        }
        // A dot must be followed by at least one digit.
        if (pos == start) throw bad();
        for (; digits < 9; ++digits) p.nanos *= 10;
        p.fraction = true;
    }
    std::size_t const zone_start = pos;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int sign = text[pos] == '-' ? -1 : 1;
        int hh = num(pos + 1, 2);
        int mm = 0;
        std::size_t mpos = pos + 3;
        // The minutes and their colon are optional: "+05", "+0530" and "+05:30" are all read.
        // "-03:30" gives an offset of -(3 * 3600 + 30 * 60) = -12600.
        if (mpos < text.size()) {
            if (text[mpos] == ':') ++mpos;
            mm = num(mpos, 2);
            mpos += 2;
        }
        if (hh > 23 || mm > 59) throw bad();
        p.offset = sign * (hh * 3600 + mm * 60);
        pos = mpos;
    }
    if (pos != text.size()) throw bad();
    // The zone is kept as it was written, so "Z", "z" and "+00:00" stay distinct although each has
    // offset 0.
    p.zone = std::string(text.substr(zone_start));
    return p;
}

// Seconds since the epoch and the fraction as a time; bad_time_value for
// instants that int64 nanoseconds cannot hold (before 1677-09-21T00:12:43.145224192Z
// or after 2262-04-11T23:47:16.854775807Z), which would otherwise wrap to
// another date.
time checked_time(std::int64_t secs, std::int64_t nanos, std::string_view text) {
    // A four-digit year can overflow 64 bits here: the end of 9999 is about 253402300799 s, or
    // 2.5e20 ns. The product is therefore formed in 128 bits and checked before narrowing.
    __int128 const ns = static_cast<__int128>(secs) * 1000000000 + nanos;
    if (ns < std::numeric_limits<std::int64_t>::min() || ns > std::numeric_limits<std::int64_t>::max())
        throw bad_time_value("ISO 8601 time out of range: " + std::string(text));
    return time::from_nanoseconds(static_cast<std::int64_t>(ns));
}

time utc_time_of(iso8601_parts const& p, std::string_view text) {
    // timegm normalizes the fields it is given, so it works on a copy.
    std::tm tm = p.tm;
    std::time_t secs = timegm(&tm);
    // The fields are read as if they were UTC, then the offset is taken off: 12:00+02:00 is
    // 10:00Z.
    return checked_time(static_cast<std::int64_t>(secs) - p.offset, p.nanos, text);
}

} // namespace

time from_iso8601(std::string_view text) {
    iso8601_parts p = parse_iso8601(text);
    // Without a zone the instant would depend on the machine's local time, so such a text is
    // refused here; from_iso8601_with_format accepts it.
    if (p.zone.empty()) throw bad_time_value("Bad ISO 8601 time: " + std::string(text));
    return utc_time_of(p, text);
}

time from_iso8601_with_format(std::string_view text, timeformat& format) {
    iso8601_parts p = parse_iso8601(text);
    time t;
    if (p.zone.empty()) {
        std::tm tm = p.tm;
        // -1 lets mktime find out whether daylight saving time applies on that date.
        tm.tm_isdst = -1;
        std::time_t secs = std::mktime(&tm);
        t = checked_time(static_cast<std::int64_t>(secs), p.nanos, text);
    } else {
        t = utc_time_of(p, text);
    }
    // The format is written only after parsing and the range check have succeeded, so an exception
    // leaves the caller's object as it was.
    format.zone_ = std::move(p.zone);
    format.offset_ = p.offset;
    format.separator_ = p.separator;
    format.fraction_ = p.fraction;
    return t;
}

std::string as_iso8601(time t, timeformat const& format) {
    bool const local = format.is_local_time();
    // The offset is added to whole seconds, so that times near either end
    // of the range do not overflow.
    auto const [secs, frac] = split(t);
    // For a local format localtime_r applies the zone rules; otherwise the seconds are shifted by
    // the offset and read as UTC, which yields the fields as seen in that zone.
    std::tm tm = to_tm(local ? secs : secs + format.utc_offset_seconds(), local);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  format.separator(), tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out = buf;
    if (format.fraction_of_seconds()) {
        std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(frac));
        out += buf;
    }
    return out + format.zone_designator();
}

std::tm localtime(time t) { return to_tm(t, true); }
std::tm gmtime(time t) { return to_tm(t, false); }

std::string asctime(std::tm const& tm) {
    static char const* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static char const* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    // The double remainder keeps the index inside the table for negative fields too: -1 gives 6
    // for a weekday. The text ends in a newline, as that of the C function does.
    std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %d\n", days[(tm.tm_wday % 7 + 7) % 7],
                  months[(tm.tm_mon % 12 + 12) % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_year + 1900);
    return buf;
}

std::string ctime(time t) { return asctime(localtime(t)); }

xtime as_xtime(time t) noexcept {
    seconds_and_nanos const parts = split(t);
    // The narrowing loses nothing, as split() keeps nanos below 1000000000.
    return {parts.secs, static_cast<std::int32_t>(parts.nanos)};
}

std::string strftime_text(std::string const& pattern, std::tm const& tm) {
    if (pattern.empty()) return {};
    constexpr std::size_t largest = 64 * 1024;
    std::string buffer;
    // Tries 256 bytes and doubles up to 64 KiB. A pattern whose result is really empty goes
    // through all the sizes and then returns the same empty string as one that is too long.
    for (std::size_t size = 256; size <= largest; size *= 2) {
        buffer.resize(size);
        std::size_t const n = std::strftime(buffer.data(), size, pattern.c_str(), &tm);
        // 0 is both "did not fit" and an empty result; a bigger buffer
        // tells them apart until the limit.
        if (n > 0) {
            buffer.resize(n);
            return buffer;
        }
    }
    return {};
}

// Fills in what strftime has no conversion for, so it has to run before strftime does. A run of f
// after "%" gives that many digits of the fraction: with 123456789 ns, "%S.%fff" becomes "%S.123".
std::string expand_time_placeholders(std::string_view pattern, std::int32_t nanoseconds,
                                     std::optional<std::string_view> zone) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09d", static_cast<int>(nanoseconds % 1000000000));
    std::string out;
    out.reserve(pattern.size());
    std::size_t i = 0;
    while (i < pattern.size()) {
        char const c = pattern[i];
        // A "%" at the very end has no conversion letter and is copied like ordinary text.
        if (c != '%' || i + 1 == pattern.size()) {
            out += c;
            ++i;
            continue;
        }
        char const next = pattern[i + 1];
        if (next == 'f') {
            std::size_t run = 0;
            while (i + 1 + run < pattern.size() && pattern[i + 1 + run] == 'f') ++run;
            out.append(digits, run < 9 ? run : 9);
            // The fraction has nine digits, so a longer run is filled up with zeros.
            if (run > 9) out.append(run - 9, '0');
            i += 1 + run;
        } else if (next == 'z' && zone) {
            // This branch needs a zone; without one "%z" is left for strftime.
            out += *zone;
            i += 2;
        } else {
            // "%%" and every other conversion go to strftime unchanged.
            out += c;
            out += next;
            // Taking both characters at once keeps the second "%" of "%%f" from being read as the
            // start of a fraction.
            i += 2;
        }
    }
    return out;
}

std::string to_string(timedelta d) {
    std::int64_t ns = d.count();
    bool negative = ns < 0;
    // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude does not fit in
    // int64.
    std::uint64_t abs = negative ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
    std::string s = std::to_string(abs / 1000000000);
    std::uint64_t frac = abs % 1000000000;
    // Trailing zeros are dropped, so 1500000000 ns gives "1.5" and whole seconds have no dot. As
    // the fraction is not zero here, the trimming stops at a digit before it reaches the dot.
    if (frac) {
        char buf[16];
        std::snprintf(buf, sizeof buf, ".%09llu", static_cast<unsigned long long>(frac));
        std::string f = buf;
        while (f.back() == '0') f.pop_back();
        s += f;
    }
    return negative ? "-" + s : s;
}

} // namespace kerrow
