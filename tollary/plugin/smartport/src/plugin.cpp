// The plug-in "smartport": an Intelligent Interface controller on a serial
// line drives the system (show directories, elements written from
// templates, field updates, framebuffer queries, an emulated keyboard).
// The handler opens its port when it is made; an item scheduled on it has
// its flattened text processed as one message line from the controller.

#include <memory>

#include "sequencer/plugin_skeleton.hpp"
#include "smartport_core/smartport_impl.hpp"

namespace tollary::plugin::smartport {

class smartport : public schedule::actor_impl {
public:
    smartport(schedule::sequencer const& engine, trevo::node const& settings)
        : actor_impl(trevo::node()), impl_(std::make_shared<smartport_impl>(engine, settings)) {
        impl_->initialize_with_retry();
    }

    void pre(schedule::item i) override { impl_->process_text(i.flatten_children()); }
    void run(schedule::item) override {}
    void post(schedule::item) override {}

private:
    std::shared_ptr<smartport_impl> impl_;
};

namespace {

plugin_definition const definition = plugin_definition()
                                         .actor("smartport", make_actor_handler<smartport>("smartport"))
                                         .handler("smartport", "smartport")
                                         .initialize_actor("smartport", "smartport");

} // namespace

} // namespace tollary::plugin::smartport

TOLLARY_DEFINE_PLUGIN(tollary::plugin::smartport::definition)
