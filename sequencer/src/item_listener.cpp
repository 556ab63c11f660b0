/*
 * Passes changes in the document tree on to the item they concern: first to the item's data, then,
 * for inserted children and changed attributes, to its handler. Both are found by a cast at the
 * moment of the change, so an item whose data or handler lacks the needed interface simply hears
 * less. A removed element ends its item instead, after the parent's handler was told. The defaults
 * at the end let a data class override just the changes it cares about.
 */
#include "sequencer/item_listener.hpp"

#include "item_access.hpp"
#include "sequencer/active_item.hpp"

namespace tollary::schedule {

namespace {

using access = item_access;

// Null when the item has no data as well as when its data is of a class outside active_item;
// callers test for both at once.
active_item* data_of(item const& i) { return dynamic_cast<active_item*>(access::of(i).actor_data.get()); }

active_actor* actor_of(item const& i) {
    actor const& a = access::of(i).item_actor;
    return a ? dynamic_cast<active_actor*>(&a.impl()) : nullptr;
}

// A sub-item of a deactivated item, not yet reached by its end (in
// pieces): it hears nothing more.
bool stopped(item const& i) { return !i.is_active(); }

} // namespace

item_listener_interface::~item_listener_interface() = default;
active_actor::~active_actor() = default;

void item_state_manipulator::child_inserted(trevo::node const& child) {
    if (stopped(item_)) return;
    if (auto* d = data_of(item_)) d->child_inserted(item_, child);
    // Looked up only after the data had its turn, so a handler dropped during that call is not
    // used.
    if (auto* a = actor_of(item_)) a->element_child_inserted(item_, child);
}

void item_state_manipulator::child_removed(trevo::node const& child) {
    if (stopped(item_)) return;
    if (auto* d = data_of(item_)) d->child_removed(item_, child);
}

void item_state_manipulator::child_moved(trevo::node const& new_parent, trevo::node const& child,
                                         trevo::node const& old_parent, std::string const& old_entry_name) {
    if (stopped(item_)) return;
    if (auto* d = data_of(item_)) d->child_moved(item_, new_parent, child, old_parent, old_entry_name);
}

void item_state_manipulator::child_moved_away(trevo::node const& new_parent, trevo::node const& child,
                                              trevo::node const& old_parent, std::string const& old_entry_name) {
    if (stopped(item_)) return;
    if (auto* d = data_of(item_)) d->child_moved_away(item_, new_parent, child, old_parent, old_entry_name);
}

void item_state_manipulator::element_removed() {
    if (stopped(item_)) return;
    // Atomic elements keep running without their place in the tree.
    if (!access::of(item_).not_atomic) return;
    // The parent's handler hears of the removal while the item is still active; deactivating first
    // would hand it an item already ended. An item without a parent goes straight to its end.
    if (item up = access::of(item_).parent_item)
        if (auto* a = actor_of(up)) a->child_element_removed(up, item_, item_.element());
    item_.deactivate();
}

void item_state_manipulator::attribute_changed(std::string const& name, std::string const& old_value,
                                               std::string const& new_value) {
    if (stopped(item_)) return;
    if (auto* d = data_of(item_)) d->attribute_changed(item_, item_.element(), name, old_value, new_value);
    if (auto* a = actor_of(item_)) a->element_attribute_changed(item_, name, old_value, new_value);
}

void item_state_manipulator::child_attribute_changed(trevo::node const& child, std::string const& name,
                                                     std::string const& old_value, std::string const& new_value) {
    if (stopped(item_)) return;
    if (auto* d = data_of(item_)) d->child_attribute_changed(item_, child, name, old_value, new_value);
}

void item_state_manipulator::child_text_changed(trevo::node const& child, std::string const& old_text,
                                                std::string const& new_text) {
    if (stopped(item_)) return;
    if (auto* d = data_of(item_)) d->child_text_changed(item_, child, old_text, new_text);
}

std::shared_ptr<item_listener_interface> get_item_listener(item const& i) {
    return std::make_shared<item_state_manipulator>(i);
}

// -- active_item defaults ----------------------------------------------------

active_item::~active_item() = default;

void active_item::attribute_changed(item, trevo::node, std::string const&, std::string const&, std::string const&) {}

void active_item::child_attribute_changed(item, trevo::node, std::string const&, std::string const&,
                                          std::string const&) {}

void active_item::child_inserted(item, trevo::node) {}

void active_item::child_removed(item, trevo::node) {}

// A child moved in counts as inserted; no child_removed goes with it, so a class that must know
// where the child came from overrides this.
void active_item::child_moved(item i, trevo::node, trevo::node child, trevo::node, std::string const&) {
    child_inserted(std::move(i), std::move(child));
}

void active_item::child_moved_away(item i, trevo::node, trevo::node child, trevo::node old_parent,
                                   std::string const&) {
    // The sub-item has the old parent as its element, so child_removed is told of the place the
    // child left, which need not be the item's own element.
    item sub(i, std::move(old_parent));
    child_removed(sub, std::move(child));
}

void active_item::child_text_changed(item, trevo::node, std::string const&, std::string const&) {}

} // namespace tollary::schedule
