#include "timecode/conversions.hpp"

#include <limits>
#include <sstream>

#include <boost/regex.hpp>

#include "decimal.hpp"

namespace tollary::timecode {

namespace {

std::string framerate_text(double frequency) {
    std::ostringstream os;
    os << frequency;
    return std::move(os).str();
}

// The frame position of a time at a frequency, truncated or rounded to the
// nearest frame.
location location_from_time(kerrow::time t, double frequency, bool nearest) {
    // Times before the zero time count as very large unsigned values and so
    // end in the overflow error below.
    auto ns = static_cast<std::uint64_t>(kerrow::as_nanoseconds(t));
    detail::dec36 x = detail::dec36(ns) / detail::dec36(1000000000) * detail::dec36(frequency);
    bool nan = (boost::multiprecision::isnan)(x);
    // A NaN frame count (frequency not a number) has no truncated value;
    // it is refused like a count out of range. Rounding refuses it itself.
    if ((nan && !nearest) || (!nan && (x > detail::dec36(4294967295u) || x < 0))) {
        std::ostringstream os;
        os << "kerrow::time input leads to overflow: " << ns << " ns " << " (framerate = " << frequency << ")\n";
        throw make_location_bad_input(os.str());
    }
    std::uint32_t position = nearest ? static_cast<std::uint32_t>(boost::math::iround(x))
                                     : boost::multiprecision::trunc(x).convert_to<std::uint32_t>();
    return location(position, frequency);
}

bool in_open_range(double v, double low, double high) { return low < v && v < high; }

} // namespace

location make_location(std::string const& text, double frequency) {
    static boost::regex const decimal_seconds(R"(^([0-9]+\.?|[0-9]*\.[0-9]+)$)");
    static boost::regex const timecode_text(R"(^[0-9][0-9]:[0-9][0-9]:[0-9][0-9][:;][0-9][0-9]$)");

    if (boost::regex_match(text, decimal_seconds)) {
        kerrow::time t;
        try {
            t = kerrow::time::from_string(text);
        } catch (kerrow::bad_time_value const&) {
            throw make_location_bad_input("Input was not valid: " + text + "\n");
        }
        return location_from_time(t, frequency, false);
    }
    if (boost::regex_match(text, timecode_text)) {
        try {
            return location(text, frequency);
        } catch (failed_conversion const&) {
            throw make_location_bad_input("Input was not a valid timecode: " + text + " (framerate = " +
                                          framerate_text(frequency) + ")\n");
        }
    }
    throw make_location_bad_input("Timecode format was not recognized: " + text + "\n");
}

duration make_duration(std::string const& text, double frequency) {
    try {
        return make_location(text, frequency) - location(0, frequency);
    } catch (make_location_bad_input const& e) {
        throw make_duration_bad_input(e.what());
    }
}

duration make_duration(kerrow::timedelta span, double frequency, bool nearest) {
    try {
        return location_from_time(kerrow::time::zero + span, frequency, nearest) - location(0, frequency);
    } catch (make_location_bad_input const& e) {
        throw make_duration_bad_input(e.what());
    }
}

std::string make_timecode(location const& l) {
    double f = l.get_frequency();
    if (in_open_range(f, 29.96, 29.98) || in_open_range(f, 59.93, 59.95)) return l.df_timecode();
    return l.ndf_timecode();
}

std::string make_timecode(std::uint32_t position, float frequency) {
    return make_timecode(location(position, static_cast<double>(frequency)));
}

} // namespace tollary::timecode
