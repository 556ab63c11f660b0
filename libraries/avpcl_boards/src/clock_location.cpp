#include "avpcl_boards/clock_location.hpp"

#include <cstdio>
#include <exception>
#include <string>

#include "timecode/errors.hpp"

namespace tollary::plugin::avpcl {

namespace {

timecode::location zero_location() { return timecode::location(0u, 25.0); }

} // namespace

int frame_rate_of(std::uint32_t rate_code) noexcept {
    switch (rate_code) {
    case 36: return 24;
    case 37: return 25;
    case 48:
    case 176: return 30;
    default: return 0;
    }
}

timecode::location location_of(timecode_tuple const& tuple, kerrow::logger_ptr const& logger) {
    auto const [word, rate, drop_frame] = tuple;
    std::string text = "00:00:00:00";
    int const positions[8] = {0, 1, 3, 4, 6, 7, 9, 10};
    for (int digit = 0; digit < 8; ++digit)
        text[positions[digit]] = static_cast<char>('0' + ((word >> (28 - 4 * digit)) & 0xF));
    double frame_rate = rate;
    if (drop_frame) {
        text[8] = ';';
        frame_rate /= 1.001;
    }
    try {
        // A rate the card library does not know comes as 0: no location at it.
        if (rate <= 0) throw timecode::failed_conversion();
        return timecode::location(text, frame_rate);
    } catch (std::exception const&) {
        // Any failure, not only the conversion's: the engine clock reads
        // this on any thread and must get a location.
        if (logger && logger->should_log(20)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(word));
            logger->write(20, std::string("Bad value for timecode: 0x") + hex + "\n");
        }
        return zero_location();
    }
}

timecode::location read_clock_location(timecode_reader const& reader, kerrow::logger_ptr const& logger) {
    timecode_tuple tuple;
    try {
        tuple = reader.get_current_timecode();
    } catch (not_started const&) {
        return zero_location();
    }
    return location_of(tuple, logger);
}

} // namespace tollary::plugin::avpcl
