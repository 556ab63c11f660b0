/*
 * Returns the handler an item already has, or works one out from its element's name and instance
 * and asks the engine for it.
 */
#include "item_access.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule {

actor item::action_handler() const {
    auto& f = p_->f_;
    if (f.item_actor || !f.element_node) return f.item_actor;
    trevo::node const& e = f.element_node;
    std::string type = e->name();
    std::string instance = e->get_attribute("instance");
    // A <clip> element without an instance attribute takes the value of the variable named clip.
    if (instance.empty()) instance = variable(type);
    // A profile maps handler instances to the ones it uses.
    std::string profile = variable("profile");
    if (!instance.empty() && !profile.empty()) {
        if (trevo::node mapped = trevo::treeutil::get_entry(e, profile + "/handlers/" + instance)) {
            std::string text = trevo::treeutil::simple_flatten(mapped);
            if (!text.empty()) instance = text;
        }
    }
    // With the engine gone the result stays null, and a later call tries again.
    if (auto engine = f.engine_ref.lock()) action_handler(engine->find_actor_for(*this, type, instance));
    return f.item_actor;
}

} // namespace tollary::schedule
