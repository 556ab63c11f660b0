/*
 * Turns edits of a running group's element into tasks for the engine. The parent listener passes a
 * new `duration` to its callback; the child listener hands an inserted child, or one with a new
 * `timecode`, to its plan callback and withdraws the sub-items of a removed one. Both hold engine
 * and group weakly, so a listener keeps neither alive, and an edit that finds the engine gone is
 * dropped.
 */
#include "relative_listeners.hpp"

#include "kerrow/async/task_serializer.hpp"

namespace tollary::plugin {

relative_parent_listener::relative_parent_listener(schedule::sequencer const& engine, schedule::item const& group,
                                                   std::function<void()> callback)
    : engine_(engine.get_weak_reference()), group_(group), element_(group.element()), callback_(std::move(callback)) {}

relative_parent_listener::~relative_parent_listener() {
    // The listener is identified by its raw pointer, so it must leave the element before it is
    // destroyed; holding `element_` makes that possible even when the group's item has already
    // gone.
    if (element_) element_->remove_listener(this);
}

void relative_parent_listener::attribute_changed(trevo::node const&, std::string const& name, std::string const&,
                                                 std::string const&) {
    if (name != "duration") return;
    schedule::sequencer engine = engine_.lock();
    if (!engine) return;
    // `self` keeps the listener, and with it `callback_`, alive until the task has run, which
    // requires that a shared_ptr owns the listener.
    engine.get_task_serializer()->add_task(
        [group = group_, weak_engine = engine_, self = shared_from_this()] {
            if (!group.lock() || !weak_engine.lock()) return;
            self->callback_();
        },
        "Relative handler: parent duration attribute changed.");
}

relative_child_listener::relative_child_listener(schedule::sequencer const& engine, schedule::item const& group,
                                                 callback plan)
    : engine_(engine.get_weak_reference()), group_(group), element_(group.element()), callback_(std::move(plan)) {}

relative_child_listener::~relative_child_listener() {
    if (element_) element_->remove_child_listener(this);
}

void relative_child_listener::child_inserted(trevo::node const& parent, trevo::node const& child) {
    schedule::item group = group_.lock();
    // An insertion deeper in the tree names another parent and is left alone.
    if (!group || group.element() != parent) return;
    schedule::sequencer engine = engine_.lock();
    if (!engine) return;
    engine.get_task_serializer()->add_task([group, child, plan = callback_] { plan(group, child); },
                                           "Serialized relative child inserted.");
}

void relative_child_listener::child_removed(trevo::node const& parent, trevo::node const& child,
                                            trevo::node const&) {
    schedule::sequencer engine = engine_.lock();
    if (!engine) return;
    engine.get_task_serializer()->add_task(
        [weak_group = group_, parent, weak_engine = engine_, child] {
            schedule::item group = weak_group.lock();
            if (!group || group.element() != parent) return;
            if (schedule::sequencer e = weak_engine.lock()) e.deactivate_subitems(child, group);
        },
        "Serialized relative child removed.");
}

void relative_child_listener::attribute_changed(trevo::node const& n, std::string const& name, std::string const&,
                                                std::string const&) {
    if (name != "timecode") return;
    schedule::sequencer engine = engine_.lock();
    if (!engine) return;
    engine.get_task_serializer()->add_task(
        [weak_group = group_, weak_engine = engine_, n, self = shared_from_this()] {
            schedule::item group = weak_group.lock();
            if (!group) return;
            schedule::sequencer e = weak_engine.lock();
            if (!e) return;
            // Withdrawing has to come first: in the reverse order the new plan, which belongs to
            // the same child and group, would be withdrawn too.
            e.deactivate_subitems(n, group);
            self->callback_(group, n);
        },
        "Serialized relative child attribute changed.");
}

} // namespace tollary::plugin
