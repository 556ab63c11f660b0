// The plug-in "callback": another plug-in schedules an element handled
// here with a callpack as the item's actor data, and the callpack is
// called at the item's run moment, on the engine thread.

#include <memory>
#include <string>

#include "callpack/callpack.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin {

class callback_actor : public schedule::actor_impl {
public:
    callback_actor(schedule::sequencer const& engine, trevo::node const& settings)
        : logger_(engine.get_logger(settings)) {
        log("Callback actor created.\n");
    }

    void pre(schedule::item i) override {
        log("Moving item to run queue.\n");
        i.move_to_run_queue();
    }

    void run(schedule::item i) override {
        if (std::shared_ptr<callpack> data = i.get_actor_data<callpack>()) {
            log("Calling callback.\n");
            data->call();
        } else {
            log("No callable actor data attached to item.\n");
        }
    }

    void post(schedule::item) override {}

private:
    void log(char const* text) const {
        if (logger_ && logger_->should_log(85)) logger_->write(85, text);
    }

    kerrow::logger_ptr logger_;
};

namespace {

plugin_definition const definition =
    plugin_definition()
        .actor("callback", make_actor_handler<callback_actor>("tollary::plugin::callback_actor"))
        .handler("callback", "callback")
        .initialize_actor("callback", "callback");

} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
