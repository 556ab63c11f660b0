/*
 * Reads an offset text and returns the base moment moved by it, trying one form after another
 * until one fits. A form that cannot parse the text falls through to the next, while a parsed span
 * beyond the limit ends the search with a timeline_error. `shifted` makes that check where the
 * whole moment is moved; the clock form checks its own span, because it builds the new moment from
 * its parts.
 */
#include "timecode_offset.hpp"

#include <boost/regex.hpp>
#include <charconv>
#include <cstdint>
#include <stdexcept>

#include "kerrow/time/time.hpp"
#include "timecode/errors.hpp"
#include "timecode/location.hpp"

namespace tollary::plugin {

namespace {

// Offsets beyond this (about 126 years) would leave the range of times.
constexpr std::int64_t max_offset_seconds = 4'000'000'000;

// Fails on overflow, on leftover characters and above the limit. The limit also keeps the later
// sum of hours, minutes and seconds within 64 bits: three values of 4e9 give about 1.5e13.
bool read_number(std::string const& digits, std::int64_t& value) {
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size() && value <= max_offset_seconds;
}

void trace(kerrow::logger_ptr const& logger, char const* text) {
    if (logger && logger->should_log(95)) logger->stream(95) << text;
}

[[noreturn]] void invalid(std::string const& text) {
    throw timeline_error("Invalid timecode format (" + text + ")");
}

// base + span, refusing a span whose result would leave the time range
// (also the frame range of a timecode carried by the moment).
schedule::moment shifted(schedule::moment base, kerrow::timedelta span, std::string const& text) {
    if (span > kerrow::timedelta::seconds(max_offset_seconds) || span < kerrow::timedelta::seconds(-max_offset_seconds))
        invalid(text);
    try {
        base += span;
    } catch (std::overflow_error const&) {
        invalid(text);
    }
    return base;
}

} // namespace

schedule::moment moment_from_timecode(schedule::moment const& base, std::string const& text,
                                      clock_reader const& reader, float frame_rate,
                                      kerrow::logger_ptr const& logger) {
    if (logger && logger->should_log(95)) logger->stream(95) << "TIMECODE " << text << "\n";

    // Minutes and seconds may exceed 59: "0:90:0.5" gives 5400 whole seconds and 500000000
    // nanoseconds.
    static boost::regex const decimal("([0-9]+):([0-9]+):([0-9]+)[.,]([0-9]+)");
    boost::smatch parts;
    if (boost::regex_match(text, parts, decimal)) {
        trace(logger, "Using decimal timecode \n");
        std::int64_t h = 0, m = 0, s = 0;
        if (!read_number(parts[1], h) || !read_number(parts[2], m) || !read_number(parts[3], s)) invalid(text);
        std::int64_t const whole = h * 3600 + m * 60 + s;
        if (whole > max_offset_seconds) invalid(text);
        // The fraction as nanoseconds: padded (or cut) to nine digits.
        std::string fraction = parts[4];
        // "5" becomes "500000000" and "05" becomes "050000000", which is 50 ms; a tenth digit is
        // dropped, not rounded.
        fraction.resize(9, '0');
        std::int64_t nanos = 0;
        std::from_chars(fraction.data(), fraction.data() + fraction.size(), nanos);
        schedule::moment result = shifted(base, kerrow::timedelta::seconds(whole), text);
        return shifted(result, kerrow::timedelta::nanoseconds(nanos), text);
    }

    try {
        kerrow::timedelta const span = kerrow::timedelta::from_string(text);
        trace(logger, "Using timecode in seconds with nanoseconds precision\n");
        return shifted(base, span, text);
    } catch (kerrow::bad_time_value const&) {
    }

    if (reader) {
        if (auto reading = reader()) {
            if (auto loc = base.timecode(reading->first)) {
                try {
                    double const rate = loc->get_frequency();
                    // Subtracting location 0 at the same rate turns the position into a duration,
                    // which can then be added both to the system time and to the clock's location.
                    timecode::duration const d = timecode::location(text, rate) - timecode::location(0, rate);
                    std::int64_t const ns = d.as_nanoseconds();
                    // The limit in nanoseconds is 4e18, which still fits a signed 64-bit integer
                    // (about 9.2e18).
                    if (ns > max_offset_seconds * 1'000'000'000 || ns < -max_offset_seconds * 1'000'000'000)
                        invalid(text);
                    schedule::moment result(base.system() + kerrow::timedelta::nanoseconds(ns),
                                            schedule::timecode_locations::from_pairs({{reading->first, *loc + d}}));
                    trace(logger, "Using standard timecode (TC card)\n");
                    return result;
                } catch (timeline_error const&) {
                    // Passes the refusal of a too long span on, so that it is not taken for a text
                    // that does not parse and tried again at `frame_rate`.
                    throw;
                } catch (std::runtime_error const&) {
                    // Not a timecode at the clock's rate (or out of its
                    // range): the handler's own rate is tried next.
                }
            }
        }
    }

    try {
        timecode::duration const d =
            timecode::location(text, frame_rate) - timecode::location(0, frame_rate);
        schedule::moment result = shifted(base, kerrow::timedelta::nanoseconds(d.as_nanoseconds()), text);
        trace(logger, "Using standard timecode (default framerate)\n");
        return result;
    } catch (timeline_error const&) {
        throw;
    } catch (std::runtime_error const&) {
    }
    invalid(text);
}

} // namespace tollary::plugin
