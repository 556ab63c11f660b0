// The plug-in "deprecated": an element handled here reports, in its pre
// phase, the feature named by its `id` with its text as the description to
// the engine's deprecation manager (which logs, breaks into a debugger or
// ignores it, as the engine was started).

#include <memory>
#include <string>

#include "sequencer/deprecation_manager.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin {

class deprecated_actor : public schedule::actor_impl {
public:
    deprecated_actor(schedule::sequencer const& engine, trevo::node const&)
        : manager_(engine.get_deprecation_manager()) {}

    void pre(schedule::item i) override {
        // An engine without a manager ignores the report, as the null manager would.
        if (manager_) manager_->report(i.element()->get_attribute("id"), i.flatten_children());
    }

private:
    std::shared_ptr<schedule::deprecation_manager> manager_;
};

namespace {

plugin_definition const definition = plugin_definition()
                                         .actor("deprecated", make_actor_handler<deprecated_actor>("deprecated"))
                                         .handler("deprecated", "deprecated")
                                         .initialize_actor("deprecated", "deprecated");

} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
