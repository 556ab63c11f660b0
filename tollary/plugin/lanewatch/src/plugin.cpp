// The plug-in's entry points: the factories "lanewatch" and
// "lanewatch_monitor" and their handler entries. initialize_plugin makes
// the channel-state actor before the monitor, which fetches its state.

#include "lanewatch/lanewatch_actor.hpp"
#include "lanewatch/monitor.hpp"

#include "sequencer/plugin_interface.hpp"
#include "sequencer/sequencer.hpp"

#include <stdexcept>

namespace {

namespace schedule = tollary::schedule;
namespace lanewatch = tollary::plugin::lanewatch;

// A std::runtime_error thrown while the logger or the actor is made is reported and turned into an
// empty actor; other exception types pass through to the caller.
schedule::actor make_lanewatch(schedule::sequencer engine, tollary::trevo::node settings) {
    try {
        auto logger = engine.get_logger(settings);
        return schedule::actor(new lanewatch::lanewatch_actor(logger, settings, engine), settings);
    } catch (std::runtime_error const& e) {
        schedule::print_handler_creation_failure("lanewatch", e);
        return schedule::actor();
    }
}

schedule::actor make_monitor(schedule::sequencer engine, tollary::trevo::node settings) {
    try {
        return schedule::actor(new lanewatch::monitor(engine, settings), settings);
    } catch (std::runtime_error const& e) {
        schedule::print_handler_creation_failure("lanewatch", e);
        return schedule::actor();
    }
}

} // namespace

// The heap copy of the sequencer is the opaque context that the other two entry points cast back,
// and destroy_plugin deletes it. The engine pointer must not be null, because it is copied at
// once.
extern "C" void* create_plugin(schedule::sequencer* engine) {
    auto* context = new schedule::sequencer(*engine);
    context->add_actor_factory("lanewatch", make_lanewatch);
    context->add_actor_factory("lanewatch_monitor", make_monitor);
    context->ensure_handler("lanewatch", "lanewatch");
    context->ensure_handler("lanewatch_monitor", "lanewatch_monitor");
    return context;
}

extern "C" void initialize_plugin(void* context) {
    auto* engine = static_cast<schedule::sequencer*>(context);
    // A null context is accepted and does nothing, here and in destroy_plugin.
    if (!engine) return;
    (void)engine->find_actor("lanewatch", "lanewatch");
    (void)engine->find_actor("lanewatch_monitor", "lanewatch_monitor");
}

// Takes the factories out in the reverse order of their registration. This has to come before the
// delete, because the calls go through the context itself.
extern "C" void destroy_plugin(void* context) {
    auto* engine = static_cast<schedule::sequencer*>(context);
    if (!engine) return;
    engine->remove_actor_factory("lanewatch_monitor");
    engine->remove_actor_factory("lanewatch");
    delete engine;
}
