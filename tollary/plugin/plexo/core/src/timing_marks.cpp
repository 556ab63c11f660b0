/*
 * Stamps the time of sending or of answering on the nearest timing record, searched from the item
 * up through its parents; without a record, or for another kind, nothing is written.
 */
#include "plexo/timing_marks.hpp"

#include "element_library/operation_timing.hpp"

namespace tollary::plugin::plexocmd {

void mark_operation_time(int kind, schedule::item item) {
    std::shared_ptr<element_scheduling::operation_timing> record;
    for (; item && !record; item = item.parent())
        record = item.get_actor_data<element_scheduling::operation_timing>();
    if (!record)
        return;
    if (kind == sent_to_engine)
        record->sent_to_engine = record->clock->now();
    else if (kind == answered_by_engine)
        record->answered_by_engine = record->clock->now();
}

} // namespace tollary::plugin::plexocmd
