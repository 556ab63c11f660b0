// The plug-in "relative": one actor class under the handler names
// "relative" and "composite".

#include <stdexcept>

#include "relative.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin {
namespace {

schedule::sequencer::actor_factory make_relative(bool composite) {
    return [composite](schedule::sequencer engine, trevo::node settings) {
        try {
            return schedule::actor(new relative(engine, engine.get_atom_conflict_resolver(), settings,
                                                engine.get_logger(settings), composite),
                                   settings);
        } catch (std::runtime_error const& e) {
            schedule::print_handler_creation_failure(composite ? "composite" : "relative", e);
            return schedule::actor();
        }
    };
}

plugin_definition const definition = plugin_definition()
                                         .actor("relative", make_relative(false))
                                         .actor("composite", make_relative(true))
                                         .handler("relative", "relative")
                                         .handler("composite", "composite")
                                         .initialize_actor("relative", "relative");

// Both handlers are made at start-up, so a failing one shows there.
struct relative_plugin {
    void* create(schedule::sequencer* engine) const { return definition.create(engine); }
    void initialize(void* context) const {
        definition.initialize(context);
        if (auto* instance = static_cast<plugin_instance*>(context))
            (void)instance->engine.find_actor("composite", "composite");
    }
    void destroy(void* context) const { definition.destroy(context); }
};

relative_plugin const plugin;

} // namespace
} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::plugin)
