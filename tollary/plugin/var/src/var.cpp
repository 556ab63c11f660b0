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
                                         .handler("var", "var");

} // namespace

} // namespace tollary::plugin

// The actor and then the filter are looked up once, so both exist from
// start-up.
extern "C" void* create_plugin(tollary::schedule::sequencer* engine) {
    return tollary::plugin::definition.create(engine);
}
extern "C" void initialize_plugin(void* context) {
    auto* instance = static_cast<tollary::plugin::plugin_instance*>(context);
    if (!instance) return;
    (void)instance->engine.find_actor("var", "var");
    (void)instance->engine.find_filter("var", "var");
}
extern "C" void destroy_plugin(void* context) { tollary::plugin::definition.destroy(context); }
