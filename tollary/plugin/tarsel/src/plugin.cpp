// The plug-in's entry points: the factory "tarsel" and its handler entry.

#include "handler_factory.hpp"

#include "sequencer/plugin_interface.hpp"
#include "sequencer/sequencer.hpp"

namespace schedule = tollary::schedule;

extern "C" void* create_plugin(schedule::sequencer* engine) {
    auto* context = new schedule::sequencer(*engine);
    context->add_actor_factory("tarsel", tollary::plugin::dramsey3::create_handler);
    context->ensure_handler("tarsel", "tarsel");
    return context;
}

extern "C" void initialize_plugin(void* context) {
    auto* engine = static_cast<schedule::sequencer*>(context);
    if (!engine) return;
    (void)engine->find_actor("tarsel", "tarsel");
}

extern "C" void destroy_plugin(void* context) {
    auto* engine = static_cast<schedule::sequencer*>(context);
    if (!engine) return;
    engine->remove_actor_factory("tarsel");
    delete engine;
}
