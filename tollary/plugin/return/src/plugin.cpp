// The plug-in "return": an element handled by it hands the outcome of the
// logic it belongs to back to the requester, by filling in the
// feedback_item of every ancestor item that carries one. The outcome is a
// transient error (child entry `transient_error`), else a permanent error
// (`permanent_error`), else the element's flattened text as the result.
// It happens in the run phase when the attribute `phase` reads "run",
// else in the post phase.

#include <memory>
#include <string>

#include "parlex_feedback/action_errors.hpp"
#include "parlex_feedback/feedback_item.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

class return_actor : public schedule::actor_impl {
public:
    return_actor(schedule::sequencer const&, trevo::node const&) : actor_impl(trevo::node()) {}

    void pre(schedule::item i) override {
        if (i.element()->get_attribute("phase") == "run")
            i.move_to_run_queue();
        else
            i.move_to_post_queue();
    }
    void run(schedule::item i) override { hand_back(i); }
    void post(schedule::item i) override { hand_back(i); }

private:
    static void hand_back(schedule::item const& i) {
        trevo::node const element = i.element();
        std::string transient, permanent, value;
        if (trevo::node e = trevo::treeutil::get_entry(element, "transient_error"))
            transient = i.flatten_children(e);
        else if (trevo::node e = trevo::treeutil::get_entry(element, "permanent_error"))
            permanent = i.flatten_children(e);
        else
            value = i.flatten_children();
        // Every carrier up to the top gets the outcome, each its own error.
        for (schedule::item a = i.parent(); a; a = a.parent()) {
            auto carrier = a.get_actor_data<parlex::feedback_item>();
            if (!carrier) continue;
            if (!transient.empty())
                carrier->error = std::make_shared<parlex::transient_action_error>(transient);
            else if (!permanent.empty())
                carrier->error = std::make_shared<parlex::permanent_action_error>(permanent);
            else
                carrier->result = value;
        }
    }
};

namespace {

plugin_definition const definition =
    plugin_definition()
        .actor("return", make_actor_handler<return_actor>("return_actor"))
        .handler("return", "return")
        .initialize_actor("return", "return");

} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
