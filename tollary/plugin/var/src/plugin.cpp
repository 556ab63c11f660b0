// The plug-in "var": in flattened text a `var` element stands for the item
// variable its text names, else its `default` attribute. Scheduled, a
// `var` element does nothing.

#include <string>

#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin {

class var : public schedule::actor_impl {
public:
    var(schedule::sequencer const&, trevo::node const&) {}
    void pre(schedule::item) override {}
    void run(schedule::item) override {}
    void post(schedule::item) override {}
};

class var_filt : public schedule::filter_impl {
public:
    var_filt(schedule::sequencer const&, trevo::node const&) {}

    std::string flatten(schedule::item i) override {
        std::string value = i.variable(i.flatten_children());
        if (value.empty()) value = i.element()->get_attribute("default");
        return value;
    }
};

namespace {

plugin_definition const definition = plugin_definition()
                                         .actor("var", make_actor_handler<var>("var"))
                                         .filter("var", make_filter_handler<var_filt>("var_filt"))
                                         .handler("var", "var")
                                         // Both made at start, so that a construction failure shows then.
                                         .initialize_actor("var", "var")
                                         .initialize_filter("var", "var");

} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
