/*
 * Sets the run_phase or post_phase value in an item's coroutine_data; a null item or one without
 * that data gives false and changes nothing.
 */
#include "plexo_engine/item_coroutines.hpp"

namespace tollary::plugin {

bool set_run_phase(schedule::item const& i) {
    if (i.is_null())
        return false;
    auto data = i.get_actor_data<coroutine_data>();
    if (!data)
        return false;
    data->run_phase.set_value();
    return true;
}

bool set_post_phase(schedule::item const& i) {
    if (i.is_null())
        return false;
    auto data = i.get_actor_data<coroutine_data>();
    if (!data)
        return false;
    data->post_phase.set_value();
    return true;
}

} // namespace tollary::plugin
