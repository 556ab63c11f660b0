// The entry points of relative.qpx; the actor is in relative_core.

#include "relative_plugin.hpp"

namespace tollary::plugin {
namespace {

// Both handlers are made at start-up, so a failing one shows there.
struct relative_plugin {
    void* create(schedule::sequencer* engine) const { return relative_plugin_definition().create(engine); }
    void initialize(void* context) const {
        relative_plugin_definition().initialize(context);
        if (auto* instance = static_cast<plugin_instance*>(context))
            (void)instance->engine.find_actor("composite", "composite");
    }
    void destroy(void* context) const { relative_plugin_definition().destroy(context); }
};

relative_plugin const plugin;

} // namespace
} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::plugin)
