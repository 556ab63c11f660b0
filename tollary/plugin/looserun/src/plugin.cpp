// The plug-in "looserun": the element's first child starts as a new
// top-level item at the item's moment, with its own copy of every variable
// the starting item sees. Nobody's sub-item, it outlives the deactivation
// of the starting item and its ancestors; deactivating the child's own
// element ends it.

#include "kerrow/log/logger.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin {

class looserun_actor : public schedule::actor_impl {
public:
    looserun_actor(schedule::sequencer const& engine, trevo::node const& settings)
        : logger_(engine.get_logger(settings)), engine_(engine) {
        log(85, "looserun actor created.\n");
    }

    void pre(schedule::item i) override {
        trevo::node const element = i.element();
        trevo::node const child = element ? trevo::node(element->first_child()) : trevo::node();
        if (!child) {
            log(20, "looserun actor didn't find any child to schedule.\n");
            return;
        }
        schedule::item detached(engine_, child, i.when());
        detached.update_all_variables(i.all_variables());
        detached.move_to_pre_queue();
    }

private:
    void log(int level, char const* text) const {
        if (logger_ && logger_->should_log(level)) logger_->write(level, text);
    }

    kerrow::logger_ptr logger_;
    schedule::sequencer engine_;
};

namespace {

plugin_definition const definition = plugin_definition()
                                         .actor("looserun", make_actor_handler<looserun_actor>("looserun_actor"))
                                         .handler("looserun", "looserun")
                                         .initialize_actor("looserun", "looserun");

} // namespace
} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
