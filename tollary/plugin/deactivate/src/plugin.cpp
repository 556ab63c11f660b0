// The plug-in "deactivate": at the item's run moment the node named by the
// element's text (relative to the element, absolute with a leading "/")
// has every active item ended, for an `entry` its children's first.

#include <iostream>
#include <string>

#include "kerrow/log/logger.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

class deactivate : public schedule::actor_impl {
public:
    deactivate(schedule::sequencer const& engine, trevo::node const& settings) : logger_(engine.get_logger(settings)) {
        if (settings) settings->set_attribute("config", "dynamic");
    }

    void pre(schedule::item i) override { i.move_to_run_queue(); }

    void run(schedule::item i) override {
        std::string const path = i.flatten_children();
        trevo::node target = trevo::treeutil::get_entry(i.element(), path);
        if (!target) {
            std::cerr << "Invalid reference to '" << path << "'\n";
            return;
        }
        if (logger_ && logger_->should_log(50)) logger_->write(50, "Deactivate " + path + "\n");
        if (schedule::sequencer engine = i.get_sequencer()) engine.deactivate(target);
    }

    void post(schedule::item) override {}

private:
    kerrow::logger_ptr logger_;
};

namespace {

plugin_definition const definition = plugin_definition()
                                         .actor("deactivate", make_actor_handler<deactivate>("deactivate"))
                                         .handler("deactivate", "deactivate")
                                         .initialize_actor("deactivate", "deactivate");

} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
