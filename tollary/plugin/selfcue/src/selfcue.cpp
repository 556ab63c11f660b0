// The handler "selfcue": an item of this type, with `playlist` and
// `profile`, carries one selfcue_instance for its life, which keeps the
// profile's video channels cued automatically.

#include "selfcue.hpp"

#include <memory>

namespace tollary::plugin {

selfcue::selfcue(schedule::sequencer const& engine, trevo::node const& settings)
    : logger_(engine.get_logger(settings)) {}

void selfcue::pre(schedule::item i) { i.move_to_run_queue(); }

void selfcue::run(schedule::item i) {
    i.set_actor_data(std::make_shared<selfcue_instance>(i, configuration(), logger_));
}

} // namespace tollary::plugin
