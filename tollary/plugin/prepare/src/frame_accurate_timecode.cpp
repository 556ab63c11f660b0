#include "prepare/frame_accurate_timecode.hpp"

namespace tollary::plugin::prepare {

std::optional<timecode::location> frame_accurate_timecode(schedule::sequencer const& engine,
                                                          schedule::item const& i) {
    auto const reader = engine.get_framepulse(i.variable("frame_accurate_tc_source"));
    if (!reader)
        return std::nullopt;
    auto const reading = reader();
    if (!reading)
        return std::nullopt;
    return i.when().timecode(reading->first);
}

} // namespace tollary::plugin::prepare
