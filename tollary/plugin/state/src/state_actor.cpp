/*
 * Connects state elements to the plan of their state node. Both pre and run end in the same
 * routine, which looks up or creates the plan on the node, lets a new item add its states once,
 * and then asks the plan to move on. The plan queues items again, so one item can pass through
 * here several times.
 */
#include "state_actor.hpp"

#include <optional>
#include <stdexcept>
#include <string>

#include "sequencer/text_access.hpp"
#include "state_plan.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace {

// The text of the element's child entry `name` for the item, or nothing
// when there is no such child.
std::optional<std::string> child_text(schedule::item const& i, std::string const& name) {
    trevo::node const child = trevo::treeutil::find_child_element(i.element(), name);
    if (!child) return std::nullopt;
    schedule::sequencer const engine = i.get_sequencer();
    // A child with a filter of its own is flattened as a whole so that the filter applies;
    // otherwise only its content is.
    if (engine && engine.has_filter_for(child)) return i.flatten(child);
    return i.flatten_children(child);
}

} // namespace

state::state(schedule::sequencer const& engine, trevo::node const& settings)
    : actor_impl(trevo::node()), logger_(engine.get_logger(settings)), timer_(engine.get_timer()) {}

void state::pre(schedule::item i) {
    if (child_text(i, "phase").value_or(std::string()) == "pre")
        run(i);
    else
        i.move_to_run_queue();
}

void state::run(schedule::item i) {
    std::shared_ptr<state_plan> const plan = get_or_create_plan(i);
    // Actor data marks an item that has already planned. When the plan queues it again, it must
    // only check, or its states would be planned twice.
    if (!i.get_actor_data<kerrow::body>()) plan->plan(i);
    plan->check(i);
}

void state::post(schedule::item) {}

std::shared_ptr<state_plan> state::get_or_create_plan(schedule::item const& i) const {
    trevo::node const e = i.element();
    std::string path = child_text(i, "path").value_or(e->get_attribute("path"));
    if (path.empty()) path = "..";
    trevo::node const state_node = trevo::treeutil::acquire_entry(e, path);
    if (!state_node) throw std::runtime_error("state: no state node at '" + path + "'");

    // Elements that reach the same node must share one plan, since the queue and the busy time
    // live in it.
    if (auto* existing = dynamic_cast<state_plan*>(state_node->get_component("state_plan")))
        return existing->shared_from_this();
    std::shared_ptr<state_plan> plan = state_plan::create(state_node, logger_, timer_);
    state_node->set_component("state_plan", plan);
    if (schedule::get_string(i, "transient_backing") == "true") state_node->set_attribute("backing", "transient");
    return plan;
}

} // namespace tollary::plugin
