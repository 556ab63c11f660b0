/*
 * Turns a timecode text into a moment relative to a base moment. The text is tried as a decimal
 * timecode, then as a time span, then as frames at the rate of the clock's timecode, and last as
 * frames at a default rate. The first reading that succeeds is returned, so the order decides what
 * an ambiguous text means. When none fits, a timeline_error carries the text.
 */
#include "element_library/timecode_moment.hpp"

#include <cstdint>

#include <boost/lexical_cast.hpp>
#include <boost/regex.hpp>

#include "timecode/errors.hpp"

namespace tollary::plugin {

namespace {

boost::regex const& decimal_timecode_pattern() {
    // Built once, on the first call. It is used with regex_match, so the entire text has to fit;
    // the fraction may follow a dot or a comma.
    static boost::regex const pattern("([0-9]+):([0-9]+):([0-9]+)[.,]([0-9]+)");
    return pattern;
}

void log95(kerrow::logger_ptr const& logger, std::string const& text) {
    // A null logger is allowed and simply drops the text.
    if (logger && logger->should_log(95)) logger->write(95, text);
}

// The frames of the text at the frequency, as a distance from frame 0.
timecode::duration frames_of(std::string const& text, double frequency) {
    return timecode::location(text, frequency) - timecode::location(0, frequency);
}

} // namespace

schedule::moment timecode_fields_to_moment(schedule::moment const& base, std::string const& hours,
                                           std::string const& minutes, std::string const& seconds,
                                           std::string const& fraction) {
    // A field too large for 32 bits makes lexical_cast throw boost::bad_lexical_cast rather than
    // return a cut value.
    auto const h = boost::lexical_cast<std::uint32_t>(hours);
    auto const m = boost::lexical_cast<std::uint32_t>(minutes);
    auto const s = boost::lexical_cast<std::uint32_t>(seconds);
    // Digits past the ninth are below a nanosecond and are cut, not rounded. This also keeps the
    // number well within 64 bits.
    std::string digits = fraction.substr(0, 9);
    std::uint64_t nanoseconds = digits.empty() ? 0 : boost::lexical_cast<std::uint64_t>(digits);
    // Scales the fraction by its length: "5" becomes 500000000 and "05" becomes 50000000, so
    // leading zeros keep their weight.
    for (std::size_t i = digits.size(); i < 9; ++i) nanoseconds *= 10;
    std::uint32_t const total = h * 3600u + m * 60u + s;
    schedule::moment result = base;
    result += kerrow::timedelta::seconds(total);
    result += kerrow::timedelta::nanoseconds(static_cast<std::int64_t>(nanoseconds));
    return result;
}

schedule::moment parse_timecode_moment(schedule::moment const& base, std::string const& text,
                                       timecode_clock_accessor const& clock, float default_frame_rate,
                                       kerrow::logger_ptr const& logger) {
    log95(logger, "TIMECODE " + text + "\n");

    boost::smatch groups;
    if (boost::regex_match(text, groups, decimal_timecode_pattern())) {
        log95(logger, "Using decimal timecode \n");
        return timecode_fields_to_moment(base, groups[1].str(), groups[2].str(), groups[3].str(), groups[4].str());
    }

    try {
        kerrow::timedelta const span = kerrow::timedelta::from_string(text);
        // A span that takes the moment past the clock's range is no reading
        // of this kind (and no signed overflow).
        std::int64_t end = 0;
        if (__builtin_add_overflow(base.system().count(), span.count(), &end))
            throw kerrow::bad_time_value("Time value out of range: " + text);
        schedule::moment result = base;
        result += span;
        log95(logger, "Using timecode in seconds with nanoseconds precision\n");
        return result;
    } catch (kerrow::bad_time_value const&) {
    }

    // This reading needs a clock, a current reading from it, and a timecode in base under that
    // reading's key. If one is absent, the default rate is used instead.
    if (clock) {
        if (auto const reading = clock()) {
            if (auto const location = base.timecode(reading->first)) {
                try {
                    timecode::duration const d = frames_of(text, location->get_frequency());
                    kerrow::time const time = base.system() + kerrow::timedelta::nanoseconds(d.as_nanoseconds());
                    // The system time and the timecode location move by the same distance d, so
                    // the result stays consistent on both scales. With 50 frames at 25 per second,
                    // both advance by two seconds.
                    schedule::moment result(
                        time, schedule::timecode_locations::from_pairs({{reading->first, *location + d}}));
                    log95(logger, "Using standard timecode (TC card)\n");
                    // A text that does not convert at this rate is not final; it gets another try
                    // at the default rate below.
                    return result;
                } catch (timecode::failed_conversion const&) {
                }
            }
        }
    }

    try {
        timecode::duration const d = frames_of(text, static_cast<double>(default_frame_rate));
        // Unlike the clock reading above, this one builds no new timecode location and just shifts
        // a copy of base.
        schedule::moment result = base;
        result += kerrow::timedelta::nanoseconds(d.as_nanoseconds());
        log95(logger, "Using standard timecode (default framerate)\n");
        return result;
    } catch (timecode::failed_conversion const&) {
    }

    throw timeline_error("Invalid timecode format (" + text + ")");
}

} // namespace tollary::plugin
