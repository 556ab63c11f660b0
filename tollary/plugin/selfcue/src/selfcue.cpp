// The plug-in "selfcue": a handler item of this type, with `playlist` and
// `profile`, carries one selfcue_instance for its life, which keeps the
// profile's video channels cued automatically.

#include "selfcue.hpp"

#include <memory>

#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin {

selfcue::selfcue(schedule::sequencer const& engine, trevo::node const& settings)
    : logger_(engine.get_logger(settings)) {}

void selfcue::pre(schedule::item i) { i.move_to_run_queue(); }

void selfcue::run(schedule::item i) {
    i.set_actor_data(std::make_shared<selfcue_instance>(i, configuration(), logger_));
}

} // namespace tollary::plugin

namespace {

tollary::plugin::plugin_definition const definition =
    tollary::plugin::plugin_definition()
        .actor("selfcue", tollary::plugin::make_actor_handler<tollary::plugin::selfcue>("tollary::plugin::selfcue"))
        .handler("selfcue", "selfcue")
        .initialize_actor("selfcue", "selfcue");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
