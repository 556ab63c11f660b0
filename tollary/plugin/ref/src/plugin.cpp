// The entry points of the reference plug-in. Both handler names share one
// set of classes; the element's own name decides how it behaves.

#include "ref_actor.hpp"
#include "ref_filter.hpp"
#include "ref_iterator.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace {

using namespace tollary;

char const* const ref_name = "ref";
char const* const deprecated_name = "deprecated_behavior_for_ref";

} // namespace

// The returned pointer is the plugin_instance that the other two functions cast back from void*,
// and destroy_plugin deletes it. The engine is held by reference and not owned. One handler of
// each kind is built and registered under both names.
extern "C" void* create_plugin(schedule::sequencer* engine) {
    auto* instance = new plugin::plugin_instance{*engine};
    auto const actor = plugin::make_actor_handler<plugin::ref>("ref");
    auto const filter = plugin::make_filter_handler<plugin::ref_filt>("ref");
    auto const iterator = plugin::make_iterator_handler<plugin::ref_iterator>("ref");
    engine->add_actor_factory(ref_name, actor);
    engine->add_actor_factory(deprecated_name, actor);
    engine->add_filter_factory(ref_name, filter);
    engine->add_filter_factory(deprecated_name, filter);
    engine->ensure_handler(ref_name, ref_name);
    engine->ensure_handler(deprecated_name, deprecated_name);
    engine->add_iterator_factory(ref_name, iterator);
    engine->add_iterator_factory(deprecated_name, iterator);
    return instance;
}

// The results of the lookups are dropped, so the calls matter only for what they do in the engine.
// Iterators are registered but not looked up here. A null context is ignored.
extern "C" void initialize_plugin(void* context) {
    auto* instance = static_cast<plugin::plugin_instance*>(context);
    if (!instance) return;
    schedule::sequencer const& engine = instance->engine;
    (void)engine.find_actor(deprecated_name, deprecated_name);
    (void)engine.find_actor(ref_name, ref_name);
    (void)engine.find_filter(deprecated_name, deprecated_name);
    (void)engine.find_filter(ref_name, ref_name);
}

// Takes back each factory that create_plugin added, under both names and in reverse order of kind,
// before the instance is deleted. A name added there needs its removal here, or the engine would
// keep a factory of a destroyed plug-in.
extern "C" void destroy_plugin(void* context) {
    auto* instance = static_cast<plugin::plugin_instance*>(context);
    if (!instance) return;
    schedule::sequencer const& engine = instance->engine;
    engine.remove_iterator_factory(deprecated_name);
    engine.remove_iterator_factory(ref_name);
    engine.remove_filter_factory(deprecated_name);
    engine.remove_filter_factory(ref_name);
    engine.remove_actor_factory(deprecated_name);
    engine.remove_actor_factory(ref_name);
    delete instance;
}
