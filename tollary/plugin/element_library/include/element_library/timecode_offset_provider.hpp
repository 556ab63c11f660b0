#pragma once

// Playing an element when a render engine's timecode reaches a value: the
// settings check of the renderer handlers serving the element's channel,
// the offset between the renderer's time of day and UTC (one poll manager
// per profile, the profile node's component "OF_POLL_MNG"), and the item's
// moment at the system time the renderer shows the timecode.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "element_library/tc_offset_query.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/time/time.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "timecode/location.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::element_scheduling {

// Delivers the current timecode offset of the first renderer handler of an
// element's channel; exactly one callback is called once per request,
// possibly before get_tc_offset returns. The provider may be dropped as
// soon as get_tc_offset returns.
class timecode_offset_provider {
public:
    virtual ~timecode_offset_provider();
    virtual void get_tc_offset(schedule::item const& i, plexo_util::tc_offset_callback on_offset,
                               plexo_util::tc_failure_callback on_failure) = 0;
};

// Absent when every renderer handler for the element's channel under the
// profile is set up for timecode playout, else the first reason why not.
std::optional<std::string> read_plexo_timecode_settings(schedule::item const& i, trevo::node const& profile,
                                                        trevo::node const& element);

// Whole seconds of http_element_schedule/playout_clock_offset_expired_interval
// (made "600" when missing); 600 when the text is no integer.
std::int64_t read_offset_expired_interval(trevo::node const& profile);

// The profile's poll manager, made on first use with the interval read then.
std::shared_ptr<plexo_util::plexo_tc_offset_poll_manager>
get_tc_offset_poll_manager(schedule::sequencer const& engine, trevo::node const& profile,
                           kerrow::logger_ptr const& logger);

std::unique_ptr<timecode_offset_provider>
create_timecode_offset_provider(schedule::sequencer const& engine, trevo::node const& element,
                                trevo::node const& profile, double frame_rate, std::string const& command,
                                kerrow::logger_ptr const& logger);

// Sets the item's moment to the system time, at or after `now`, at which
// the renderer (offset `offset`) shows `target`, carrying the target as
// the engine's internal clock's timecode, and `frame_accurate_tc_source`
// to that clock's name. std::runtime_error naming the clock when the engine
// has no reading of it.
schedule::item schedule_item_at(schedule::sequencer const& engine, kerrow::time now, timecode::location const& target,
                                kerrow::timedelta offset, schedule::item const& i);

} // namespace tollary::plugin::element_scheduling
