// The plug-in "exec": each item starts the program its element's content
// names (the flattened text is the command line) and forgets it. The start
// runs on the engine's thread pool; the handler entry's `status` tells
// whether the last start that finished succeeded. `urgency` other than
// empty or "high" starts the program in the post phase, which gives way to
// due run-phase work.

#include <memory>
#include <string>

#include "exec_impl.hpp"
#include "sequencer/plugin_skeleton.hpp"

class exec : public tollary::schedule::actor_impl {
public:
    exec(tollary::schedule::sequencer const& engine, tollary::trevo::node const& entry)
        : actor_impl(entry), worker_(std::make_shared<exec_impl>(engine, entry)) {}

    void pre(tollary::schedule::item i) override {
        std::string const urgency = i.element() ? i.element()->get_attribute("urgency") : std::string();
        if (urgency.empty() || urgency == "high")
            i.move_to_run_queue();
        else
            i.move_to_post_queue();
    }

    void run(tollary::schedule::item i) override { worker_->start(i.flatten_children()); }

    void post(tollary::schedule::item i) override { run(i); }

private:
    std::shared_ptr<exec_impl> worker_;
};

namespace {

tollary::plugin::plugin_definition const definition =
    tollary::plugin::plugin_definition()
        .actor("exec", tollary::plugin::make_actor_handler<exec>("exec"))
        .handler("exec", "exec")
        .initialize_actor("exec", "exec");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
