// The run state's control through the tree: the listener callbacks post
// tasks, and the tasks turn attribute changes, insertions and removals
// into set-as-next and back-step requests, pauses and continuations (of
// nested carousels too), deprecated jumps and replanning.

#include <utility>

#include "carousel/carousel_impl.hpp"
#include "carousel/entry_marks.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

// -- listener callbacks: they only post -------------------------------------------

void carousel_impl::post_task(std::string const& name, kerrow::task_function task) {
    kerrow::add_task(serializer_, std::move(task), name);
}

void carousel_impl::attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                                      std::string const& new_value) {
    // The task holds this strong reference, so the state outlives the wait in the serializer. The
    // lock fails once no shared owner is left, and then nothing is posted.
    std::shared_ptr<carousel_impl> const self = weak_from_this().lock();
    if (!self || serializer_.expired()) return;
    post_task("carousel attribute changed", [self, n, name, old_value, new_value] {
        self->on_attribute_changed_task(n, name, old_value, new_value);
    });
}

void carousel_impl::child_inserted(trevo::node const&, trevo::node const& child) {
    std::shared_ptr<carousel_impl> const self = weak_from_this().lock();
    // Only direct children count, not deeper descendants. While a set-as-next target is pending,
    // an insertion posts nothing.
    if (!self || !child || child->parent() != listened_.get() || planning_cursor_.set_as_next_target()) return;
    post_task("hot replanning carousel after element inserted", [self, child] { self->on_child_inserted_task(child); });
}

void carousel_impl::child_removed(trevo::node const&, trevo::node const& child, trevo::node const&) {
    // The removed child may already have lost its parent or still show the carousel as its parent;
    // both are accepted. A child that hangs under another node is not this carousel's removal.
    if (!child || (child->parent() && child->parent() != listened_.get())) return;
    post_removed(child);
}

void carousel_impl::post_removed(trevo::node const& child) {
    // pause() has already cleared the planned children, so a removal while paused has no plan to
    // correct.
    if (paused_ == 1) return;
    std::shared_ptr<carousel_impl> const self = weak_from_this().lock();
    if (!self) return;
    post_task("hot replanning carousel after element removed", [self, child] { self->on_child_removed_task(child); });
}

// A child moved out of the carousel has left it as a removed one has (the
// time-to-live pool takes entries so); one moved in from elsewhere has
// joined it. A reordering among the children is neither.
void carousel_impl::child_moved(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                                std::string const&, trevo::node const&) {
    if (new_parent == listened_ && old_parent != listened_) child_inserted(new_parent, child);
}

void carousel_impl::child_moved_away(trevo::node const& new_parent, trevo::node const& child,
                                     trevo::node const& old_parent, std::string const&, trevo::node const&) {
    // Calls post_removed directly, because child_removed turns away a child that already has
    // another parent, as a moved one does.
    if (old_parent == listened_ && new_parent != listened_ && child) post_removed(child);
}

// -- tasks --------------------------------------------------------------------------

void carousel_impl::on_attribute_changed_task(trevo::node const& n, std::string const& name,
                                              std::string const& old_value, std::string const& new_value) {
    // The task runs some time after the change, and the carousel may have ended in between.
    if (!live_item() || !n) return;
    trevo::node const carousel = carousel_node();
    if (n == carousel) {
        // A next mark is tried first. After that only the feed attribute matters: "none" pauses,
        // "carousel" continues, and other values do neither.
        if (handle_next_attribute(name, new_value)) return;
        if (name != feed_attribute()) return;
        if (handle_pause_attribute(n, name, new_value)) return;
        handle_continue_attribute(n, name, new_value);
        return;
    }
    if (n->parent() == carousel.get()) handle_child_attribute(n, name, old_value, new_value);
}

// Returns true only when a new target was set. On false the caller goes on to treat the attribute
// as a possible pause or continuation.
bool carousel_impl::handle_next_attribute(std::string const& name, std::string const& value) {
    trevo::node const carousel = carousel_node();
    if (!is_next_mark_change(carousel, carousel_item_, name, value)) return false;
    next_mark const mark = read_next_mark(carousel, carousel_item_);
    if (!mark.has_next) return false;
    trevo::node const target = trevo::treeutil::get_entry(carousel, mark.name);
    // Only a child can be played next; a path that climbs out or reaches
    // deeper names none.
    if (!target || target->parent() != carousel.get() || target->type() != trevo::node_types::element_node) {
        if (logger_->should_log(20))
            logger_->stream(20) << "carousel: Could not locate element to set as next: " << mark.name
                                << ". Element should be child of carousel node. \n";
        return false;
    }
    // A child that is not active for this feed cannot be the target. One that is already the
    // target is skipped, so repeating the mark does not throw the plan away again.
    if (target->get_attribute(feed_attribute()) != "carousel" || target == planning_cursor_.set_as_next_target())
        return false;
    set_as_next(target, mark.forced);
    return true;
}

void carousel_impl::set_as_next(trevo::node const& target, bool force) {
    // The predicate limits the back step to children that are playable at the time the carousel
    // item currently has.
    planning_cursor_.backstep(target, feed_attribute(), testing_predicate());
    planning_cursor_.set_as_next(target);
    // The plan made so far ignores the new target, so it is dropped. With force the carousel plans
    // at the current time, otherwise when the playing child is over.
    replan(force);
}

bool carousel_impl::handle_pause_attribute(trevo::node const& n, std::string const& name, std::string const& value) {
    if (n != carousel_node() || name != feed_attribute() || value != "none") return false;
    // A second "none" while paused still counts as handled, but must not pause again: that would
    // overwrite what the first pause stored.
    if (paused_ == 0) pause();
    return true;
}

// Drops the plan, asks nested carousels to pause and decides where the continuation starts. The
// child that is on air is not touched.
void carousel_impl::pause() {
    paused_ = 1;
    clear_planned();
    pause_nested_carousels(carousel_item_);
    // The attribute on the carousel node wins over the item's variable of the same name.
    std::string mode = carousel_node()->get_attribute("resume");
    if (mode.empty()) mode = carousel_item_.variable("resume");
    if (mode == "restart") {
        // With "restart" the position is forgotten, so the next planning does not go on from the
        // child that was playing.
        current_element_.reset();
        planning_cursor_.clear_current();
        return;
    }
    // In the other modes the child that ran last becomes the planning position, and the
    // continuation goes on from there.
    trevo::node const playing = run_cursor_.current();
    current_element_ = make_element(playing);
    if (playing)
        planning_cursor_.set_current(playing);
    else
        planning_cursor_.clear_current();
}

void carousel_impl::pause_nested_carousels(schedule::item const& i) {
    if (!i) return;
    for (schedule::item const& sub : schedule::lock_child_items_still_alive(i)) {
        auto const tag = sub.get_actor_data<carousel_item_tag>();
        // Markers carry tags too, and theirs lead to the carousel that made them. Comparing with
        // carousel_item() picks out the item that is itself a carousel; any other item is searched
        // further down.
        if (tag && tag->carousel() && tag->carousel()->carousel_item() == sub) {
            // A carousel that was paused already returns false and is not remembered, so the later
            // continuation does not wake one that was paused on its own.
            if (tag->carousel()->request_pause()) paused_nested_ = tag->carousel();
            continue;
        }
        pause_nested_carousels(sub);
    }
}

// Does not pause by itself: it sets the feed attribute to "none" through the serializer, and the
// listener then leads to handle_pause_attribute. The tree thus shows the pause as if it had been
// set from outside.
bool carousel_impl::request_pause() {
    if (paused_ == 1) return false;
    trevo::node const carousel = carousel_node();
    if (logger_->should_log(85)) logger_->stream(85) << "pausing " << trevo::treeutil::path(carousel) << "\n";
    set_attribute_later(serializer_, carousel, feed_attribute(), "none");
    return true;
}

// The counterpart of request_pause: the attribute change comes back through the listener and ends
// in handle_continue_attribute.
void carousel_impl::request_continue() {
    trevo::node const carousel = carousel_node();
    if (logger_->should_log(85)) logger_->stream(85) << "continue " << trevo::treeutil::path(carousel) << "\n";
    set_attribute_later(serializer_, carousel, feed_attribute(), "carousel");
}

bool carousel_impl::handle_continue_attribute(trevo::node const& n, std::string const& name,
                                              std::string const& value) {
    if (n != carousel_node() || name != feed_attribute() || value != "carousel") return false;
    // "carousel" set on a carousel that is not paused is handled but changes nothing.
    if (paused_ == 0) return true;
    paused_ = 0;
    // The nested carousel plays on; this one plans again when the child
    // that holds it is over, so its item keeps its place. The continuation
    // is used up: a later one does not reach that nested carousel again.
    if (std::shared_ptr<carousel_impl> const nested = std::exchange(paused_nested_, {}).lock()) {
        nested->request_continue();
        return true;
    }
    schedule::item const carousel_item = live_item();
    // kick() does nothing while a walk is under way or the item is queued. Both are cleared here,
    // so that the carousel plans now and not at a moment fixed before the pause.
    cancel_walk();
    if (carousel_item && carousel_item.in_queue()) carousel_item.remove_from_container();
    // The search for where to step back to grows with the children: the
    // planning does it, in pieces when they are many.
    if (carousel_item_.variable("resume") == "backstep" && run_cursor_.current()) {
        if (logger_->should_log(85)) logger_->stream(85) << "Back step\n";
        // Only noted here; it must be set before kick() brings on the planning that uses it.
        backstep_pending_ = true;
    }
    kick();
    return true;
}

// Reacts to the feed attribute of a direct child. A change that does not touch the planned
// children leaves the plan as it is, since each replan cancels and rebuilds scheduled items.
void carousel_impl::handle_child_attribute(trevo::node const& child, std::string const& name,
                                           std::string const& old_value, std::string const& new_value) {
    std::string const feed = feed_attribute();
    if (name != feed) return;
    if (new_value == "carousel" && (old_value == "jump" || old_value == "jump:force")) {
        if (deprecation_)
            deprecation_->report("jump to target carousel child",
                                 "Setting \"" + old_value +
                                     "\" on target child node is deprecated. Please set one of the attributes: "
                                     "schedule_next_[FEED] = \"child name\" or force_next_[FEED] = \"child name\" on "
                                     "carousel node instead.");
        // Translates the old jump into a mark on the carousel. With feed "exposure", a child named
        // "b" going from "jump:force" to "carousel" sets force_next_exposure="b", which comes back
        // through handle_next_attribute.
        std::string const mark = (old_value == "jump:force" ? "force_next_" : "schedule_next_") + feed;
        set_attribute_later(serializer_, carousel_node(), mark, child->get_attribute("name"));
        return;
    }
    if (new_value == "carousel") {
        // An activated child matters at once only if it now comes directly before a planned one;
        // otherwise the plan still holds.
        if (is_between_planned(child)) {
            if (logger_->should_log(50))
                logger_->stream(50) << "Re planning because an element was activated in between the planned elements\n";
            replan(false);
        }
        return;
    }
    // "force" and "force:jump" also replace "carousel", but they do not count as a deactivation
    // and keep the plan.
    if (old_value == "carousel" && new_value != "force" && new_value != "force:jump" && is_planned(child)) {
        if (logger_->should_log(50)) logger_->stream(50) << "Re planning because a planned element was deactivated\n";
        replan(false);
    }
}

void carousel_impl::on_child_inserted_task(trevo::node const& child) {
    if (!live_item()) return;
    if (is_between_planned(child)) {
        if (logger_->should_log(50))
            logger_->stream(50) << "Re planning because an element was inserted in between the planned elements\n";
        replan(false);
        return;
    }
    // No planned child is affected, but a carousel that found nothing to play may be idle. kick()
    // starts it again and does nothing if it is already queued, planning or waiting for a dynamic
    // child.
    if (is_carousel_entry(carousel_node(), carousel_item_, child)) kick();
}

void carousel_impl::on_child_removed_task(trevo::node const& child) {
    if (!live_item()) return;
    // Both cursors must let go of the node before replan() runs, because replan() takes the run
    // cursor's current node as its starting point.
    run_cursor_.node_removed(child);
    planning_cursor_.node_removed(child);
    if (is_planned(child)) {
        if (logger_->should_log(50)) logger_->stream(50) << "Re planning because a planned element was removed\n";
        replan(false);
    }
}

} // namespace tollary::plugin
