/*
 * Climbs from the item through its parents until none is left, passing the text to each
 * feedback_item found.
 */
#include "parlex_feedback/hand_back.hpp"

#include "parlex_feedback/feedback_item.hpp"

namespace tollary::plugin::parlex {

void hand_back_failure(schedule::item const& i, std::string const& text) {
    for (schedule::item a = i; a; a = a.parent()) {
        auto const carrier = a.get_actor_data<feedback_item>();
        if (carrier) carrier->work_failed(text);
    }
}

} // namespace tollary::plugin::parlex
