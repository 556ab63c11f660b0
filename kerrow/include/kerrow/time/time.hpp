#pragma once

#include <compare>
#include <cstdint>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kerrow {

// Text that is not a time or time span.
class bad_time_value : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A signed time span in nanoseconds.
class timedelta {
public:
    constexpr timedelta() noexcept = default;

    static constexpr timedelta nanoseconds(std::int64_t n) noexcept { return timedelta(n); }
    static constexpr timedelta microseconds(std::int64_t n) noexcept { return timedelta(n * 1000); }
    static constexpr timedelta milliseconds(std::int64_t n) noexcept { return timedelta(n * 1000000); }
    static constexpr timedelta seconds(std::int64_t n) noexcept { return timedelta(n * 1000000000); }
    static timedelta from_seconds(double s);
    static constexpr timedelta zero() noexcept { return timedelta(); }
    static constexpr timedelta max() noexcept { return timedelta(INT64_MAX); }
    static constexpr timedelta min() noexcept { return timedelta(INT64_MIN); }

    // Signed decimal seconds ("30", "-1.5", "0.040", ".5"); bad_time_value
    // otherwise, and for spans int64 nanoseconds cannot hold.
    static timedelta from_string(std::string_view text);

    constexpr std::int64_t count() const noexcept { return ns_; }

    constexpr auto operator<=>(timedelta const&) const noexcept = default;
    constexpr timedelta operator-() const noexcept { return timedelta(-ns_); }
    constexpr timedelta& operator+=(timedelta d) noexcept { ns_ += d.ns_; return *this; }
    constexpr timedelta& operator-=(timedelta d) noexcept { ns_ -= d.ns_; return *this; }
    friend constexpr timedelta operator+(timedelta a, timedelta b) noexcept { return timedelta(a.ns_ + b.ns_); }
    friend constexpr timedelta operator-(timedelta a, timedelta b) noexcept { return timedelta(a.ns_ - b.ns_); }
    friend constexpr timedelta operator*(timedelta a, std::int64_t k) noexcept { return timedelta(a.ns_ * k); }
    friend constexpr timedelta operator*(std::int64_t k, timedelta a) noexcept { return timedelta(a.ns_ * k); }
    friend constexpr timedelta operator/(timedelta a, std::int64_t k) noexcept { return timedelta(k ? a.ns_ / k : 0); }

private:
    constexpr explicit timedelta(std::int64_t ns) noexcept : ns_(ns) {}
    std::int64_t ns_ = 0;
};

// A point in time: nanoseconds since 1970-01-01T00:00:00Z.
class time {
public:
    constexpr time() noexcept = default;

    static const time zero;
    static time now() noexcept; // the system (wall) clock
    static constexpr time from_nanoseconds(std::int64_t n) noexcept { return time(n); }
    static constexpr time from_seconds(std::int64_t s) noexcept { return time(s * 1000000000); }
    static time from_time_t(std::time_t t) noexcept { return from_seconds(static_cast<std::int64_t>(t)); }
    // Decimal seconds since the epoch; bad_time_value otherwise.
    static time from_string(std::string_view text);

    constexpr std::int64_t count() const noexcept { return ns_; }
    std::time_t to_time_t() const noexcept;

    constexpr auto operator<=>(time const&) const noexcept = default;
    constexpr time& operator+=(timedelta d) noexcept { ns_ += d.count(); return *this; }
    constexpr time& operator-=(timedelta d) noexcept { ns_ -= d.count(); return *this; }
    friend constexpr time operator+(time t, timedelta d) noexcept { return time(t.ns_ + d.count()); }
    friend constexpr time operator+(timedelta d, time t) noexcept { return time(t.ns_ + d.count()); }
    friend constexpr time operator-(time t, timedelta d) noexcept { return time(t.ns_ - d.count()); }
    friend constexpr timedelta operator-(time a, time b) noexcept { return timedelta::nanoseconds(a.ns_ - b.ns_); }

private:
    constexpr explicit time(std::int64_t ns) noexcept : ns_(ns) {}
    std::int64_t ns_ = 0;
};

inline constexpr time time::zero{};

std::int64_t as_nanoseconds(timedelta d) noexcept;
std::int64_t as_nanoseconds(time t) noexcept;
std::int64_t as_milliseconds(timedelta d) noexcept;
std::int64_t as_milliseconds(time t) noexcept;
double as_seconds(timedelta d) noexcept;
double as_seconds(time t) noexcept;
// Seconds with two decimals, e.g. "12.34".
std::string as_seconds_with_centiseconds(timedelta d);
std::string as_seconds_with_centiseconds(time t);

// "2026-12-26T11:06:32.123456789Z": UTC with "T" between date and time.
std::string as_iso8601_utc(time t);
std::string as_rfc3339_utc(time t);
// Reads what as_iso8601_utc writes, also with fewer fraction digits, without
// a fraction, or with a numeric offset; bad_time_value otherwise, and for
// instants outside the range of `time` (1677-09-21T00:12:43.145224192Z to
// 2262-04-11T23:47:16.854775807Z, offset and fraction counted).
time from_iso8601(std::string_view text);

// How an ISO 8601 date and time was written, so that a time written back
// keeps the look of the text it came from: local or with a zone designator
// ("Z", "+01:00", "-0530", "+02"), the separator between date and time,
// and whether seconds had a fraction.
class timeformat {
public:
    // UTC with "Z" and "T", whole seconds.
    timeformat() = default;

    // No zone designator: the time is read and written in the process's
    // local time zone.
    bool is_local_time() const noexcept { return zone_.empty(); }
    bool fraction_of_seconds() const noexcept { return fraction_; }
    void fraction_of_seconds(bool on) noexcept { fraction_ = on; }
    // The designator as written; empty for a local time.
    std::string const& zone_designator() const noexcept { return zone_; }
    // The designator's offset east of UTC; 0 for "Z" and for a local time.
    int utc_offset_seconds() const noexcept { return offset_; }
    char separator() const noexcept { return separator_; }

private:
    friend time from_iso8601_with_format(std::string_view text, timeformat& format);
    std::string zone_ = "Z";
    int offset_ = 0;
    char separator_ = 'T';
    bool fraction_ = false;
};

// Reads "YYYY-MM-DDThh:mm:ss[.fraction][zone]", a local time when the zone
// is missing, and stores how the text was written in `format`;
// bad_time_value otherwise or outside the range of `time` (`format` is
// then unchanged).
time from_iso8601_with_format(std::string_view text, timeformat& format);
// Writes the time as `format` says: in its zone (the local zone for a
// local format) with its designator and separator, and with nine
// fraction digits when fraction_of_seconds is on.
std::string as_iso8601(time t, timeformat const& format);

std::tm localtime(time t);
std::tm gmtime(time t);
// The C library's asctime form; ends with a line break.
std::string asctime(std::tm const& tm);
// asctime of the time in local time; ends with a line break.
std::string ctime(time t);

// A time as whole seconds since the epoch (rounded down) and the
// nanoseconds past that second (0 to 999999999, also before 1970).
struct xtime {
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;
};
xtime as_xtime(time t) noexcept;

// The C library's strftime of the pattern; the buffer grows from 256 bytes
// by doubling up to 64 KiB, after which (or when the result is empty) the
// result is the empty text.
std::string strftime_text(std::string const& pattern, std::tm const& tm);

// Expands what strftime does not know, in one pass from the left: "%"
// followed by a run of n letters "f" becomes the first n digits of the
// nanoseconds written with nine digits (zeros after the ninth), and "%z"
// becomes `zone` when one is given. "%%" is a percent sign for strftime and
// stays as it is, so "%%f" ends as "%f".
std::string expand_time_placeholders(std::string_view pattern, std::int32_t nanoseconds,
                                     std::optional<std::string_view> zone = std::nullopt);

// Decimal text of a span in seconds, without trailing zeros ("1.5", "-0.04").
std::string to_string(timedelta d);

} // namespace kerrow
