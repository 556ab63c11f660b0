/*
 * Plans a time-align element's children within a single pre call, passing them in document order
 * to the shared interval planner, and re-plans one child when its tagged item returns. run adds
 * nothing, and post deactivates the item.
 */
#include "timealign.hpp"

#include <memory>

#include "handler_capabilities/capabilities.hpp"
#include "sequencer/timealign.hpp"

namespace tollary::plugin {

timealign::timealign(schedule::sequencer const&, trevo::node const& settings)
    : actor_impl(settings), settings_(settings) {
    if (!settings_) return;
    trevo::node caps = capabilities::acquire_capabilities(settings_);
    capabilities::clear_children(caps);
    capabilities::add_capability(caps, "next_on_elementsnode", "yes");
    settings_->set_attribute("config", "dynamic");
}

void timealign::pre(schedule::item i) {
    // The early return keeps a child's item from getting match data of its own at set_actor_data
    // below.
    if (i.get_actor_data<schedule::timealign_child_tag>()) {
        schedule::reevaluate_child(i, settings_);
        return;
    }
    i.set_actor_data(std::make_shared<schedule::matchdata>(settings_, i));
    trevo::node element = i.element();
    if (!element) return;
    for (trevo::node_impl* c = element->first_child(); c; c = c->next_sibling())
        schedule::timealign_add_interval(i, settings_, trevo::node(c), "initialize");
}

void timealign::run(schedule::item) {}

void timealign::post(schedule::item i) { i.deactivate(); }

} // namespace tollary::plugin
