// The run state: construction, the carousel item's queue, the end, the
// markers' runs and replanning (the planning itself: planning_walk.cpp).

#include "carousel/carousel_impl.hpp"

#include <algorithm>
#include <utility>

#include "carousel/entry_marks.hpp"
#include "carousel/time_window.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace {

kerrow::logger_ptr carousel_logger(kerrow::logger_ptr const& handler_logger, schedule::item const& i) {
    // Without a handler logger there is nothing to derive from, and the null pointer is passed on.
    if (!handler_logger) return handler_logger;
    return handler_logger->create_sublogger(attribute_name(i.element(), i), -1);
}

} // namespace

carousel_impl::carousel_impl(schedule::item carousel_item, trevo::node handler, kerrow::logger_ptr const& handler_logger,
                             kerrow::weak_task_serializer serializer, timer_ptr timer,
                             std::shared_ptr<schedule::deprecation_manager> deprecation)
    : carousel_item_(std::move(carousel_item)),
      settings_(std::make_shared<carousel_settings>(carousel_item_.element(), handler_logger)),
      logger_(carousel_logger(handler_logger, carousel_item_)), planning_cursor_(carousel_item_.element(), logger_),
      run_cursor_(carousel_item_.element(), logger_), loop_guard_(minimum_loop_duration(handler), logger_),
      serializer_(std::move(serializer)), timer_(std::move(timer)), deprecation_(std::move(deprecation)) {
    settings_->set_good(carousel_item_);
    trevo::node const carousel = carousel_node();
    if (!carousel) return;
    // The listeners are registered as a plain this pointer, so they must be taken off before the
    // object dies; the destructor does it through stop_listening().
    carousel->add_listener(this);
    carousel->add_child_listener(this);
    // Remembers the node that was actually listened to, so the listeners come off the same one.
    listened_ = carousel;
    for (char const* name : {"acceptall", "carousel_require_duration"}) {
        std::string const value = carousel->get_attribute(name);
        // The checks for entries and for dynamic children read these as item variables, so the
        // attributes are copied there. An empty attribute leaves an inherited variable in force.
        if (!value.empty()) carousel_item_.set_variable(name, value);
    }
}

carousel_impl::~carousel_impl() { stop_listening(); }

void carousel_impl::stop_listening() {
    if (!listened_) return;
    listened_->remove_child_listener(this);
    listened_->remove_listener(this);
    // The empty reference makes a second call do nothing: deactivate() and the destructor both
    // come here.
    listened_.reset();
}

std::string carousel_impl::feed_attribute() const { return attribute_name(carousel_node(), carousel_item_); }

schedule::item carousel_impl::live_item() const {
    // An empty item tells callers that the carousel has ended or its item is no longer active.
    return carousel_item_ && carousel_item_.is_active() ? carousel_item_ : schedule::item();
}

// -- the carousel item's queue -------------------------------------------------------

void carousel_impl::requeue(schedule::moment const& m) {
    schedule::item const carousel_item = live_item();
    if (!carousel_item) return;
    // Only one thing may bring the carousel back. A dynamic end or a walk still under way would
    // otherwise plan a second time beside the new place in the queue.
    cancel_awaited();
    cancel_walk();
    if (carousel_item.in_queue()) carousel_item.remove_from_container();
    carousel_item.when(m);
    carousel_item.move_to_pre_queue();
}

bool carousel_impl::awaiting_dynamic_end() const {
    auto const completion = awaited_.lock();
    return completion && !completion->cancelled();
}

void carousel_impl::cancel_awaited() {
    // The callback must be cancelled before it is forgotten, or its destructor would still queue
    // the carousel item.
    if (auto const completion = awaited_.lock()) completion->cancel();
    awaited_.reset();
}

// -- ending ----------------------------------------------------------------------

void carousel_impl::deactivate() {
    if (!carousel_item_) {
        if (logger_->should_log(20))
            logger_->stream(20) << "Deactivating a carousel while it is already deactivated.\n";
        return;
    }
    trevo::node const carousel = carousel_node();
    if (logger_->should_log(85)) logger_->stream(85) << "Deactivating carousel " << trevo::treeutil::path(carousel) << "\n";
    std::string const feedback = feedback_attribute(carousel, carousel_item_);
    // The attributes are cleared while carousel_item_ is still set, because both their names are
    // worked out from it.
    if (!feedback.empty() && run_cursor_.current()) run_cursor_.current()->set_attribute(feedback, "");
    carousel->set_attribute("active_" + feed_attribute(), "");
    stop_listening();
    // The carousel item does not come back: neither its place in the pre
    // queue nor the end of a dynamic child brings it to plan again.
    cancel_awaited();
    cancel_walk();
    // From here on live_item() is empty, so tasks that are still waiting and later kicks return
    // without effect.
    schedule::item const carousel_item = std::exchange(carousel_item_, schedule::item());
    if (carousel_item.in_queue()) carousel_item.remove_from_container();
}

void carousel_impl::clear_planned() {
    // The list is emptied before items are deactivated, so whatever that sets off already finds no
    // planned children.
    std::vector<planned_child> const planned = std::exchange(planned_, {});
    for (planned_child const& p : planned) {
        // A dropped child that never ran must not bring the carousel back
        // when its items go, nor count as run through its marker.
        if (auto const completion = p.completion.lock()) completion->cancel();
        p.child.deactivate();
        // An entry can hold the same item as marker and child; it is deactivated only once.
        if (p.marker != p.child) p.marker.deactivate();
    }
    loop_guard_.reset();
}

// -- markers ---------------------------------------------------------------------

void carousel_impl::on_marker_run(schedule::item const& marker) {
    auto const it =
        std::find_if(planned_.begin(), planned_.end(), [&](planned_child const& p) { return p.marker == marker; });
    // A marker that is no longer in the list belongs to a dropped plan and must not move the run
    // cursor.
    if (it == planned_.end()) return;
    planned_.erase(it);
    run_cursor_.set_current(marker.element());
    // The planned start is stored, not the current time, so a late run does not shift the ends
    // that replan() computes from it.
    last_run_moment_ = marker.when();
    if (logger_->should_log(70)) logger_->stream(70) << trevo::treeutil::path(marker.element()) << " run\n";
}

void carousel_impl::forget_marker(schedule::item const& marker) {
    auto const it =
        std::find_if(planned_.begin(), planned_.end(), [&](planned_child const& p) { return p.marker == marker; });
    if (it != planned_.end()) planned_.erase(it);
}

void carousel_impl::after_marker_run(schedule::item const& marker) {
    trevo::node const child = marker.element();
    trevo::node const carousel = carousel_node();
    if (carousel_item_) mark_active(feed_attribute(), child, carousel_item_);
    std::string const feedback = feedback_attribute(carousel, marker);
    // The previous child is cleared before the new one is marked. If the same child plays twice in
    // a row, the other order would wipe its fresh mark.
    if (on_air_child_) clear_mark(feedback, on_air_child_);
    mark_run(feedback, child);
    on_air_child_ = child;
    try {
        decrement_ttl(marker);
        // In the post queue the entry reaches carousel::post, which removes, deactivates or pools
        // it once its ttl is 0.
        if (ttl_expired(marker)) marker.move_to_post_queue();
    } catch (empty_ttl_error const&) {
    }
}

// -- replanning ------------------------------------------------------------------

void carousel_impl::replan(bool force) {
    // Drops the plan and queues the carousel item again: at once if forced, otherwise at the end
    // of the child that is playing, which stays on air.
    schedule::item const carousel_item = live_item();
    if (!carousel_item) return;
    trevo::node const from = run_cursor_.current();
    if (logger_->should_log(85)) logger_->stream(85) << "Replaned from " << trevo::treeutil::path(from) << "\n";
    if (from)
        planning_cursor_.set_current(from);
    else
        planning_cursor_.clear_current();
    // The children ahead were chosen from the old state. Their callbacks are cancelled along with
    // them, so they do not queue the item while it is being moved.
    clear_planned();
    // A planning under way was for the moment the item had in its queue.
    cancel_walk();
    if (carousel_item.in_queue()) carousel_item.remove_from_container();
    if (force) {
        requeue(timer_->now());
        return;
    }
    if (from) {
        current_element_ = make_element(from);
        if (!current_element_) return;
        // A child that is over already: the carousel plans at once (the
        // late-planning report is for an engine that fell behind).
        auto const* timed = dynamic_cast<carousel_element_with_duration const*>(current_element_.get());
        // A child that ran at 10:00:00 for 5 seconds: at 10:00:03 the carousel is queued for
        // 10:00:05 by reschedule() below, at 10:00:07 it is queued for now.
        if (timed && timed->end(last_run_moment_) < timer_->now()) {
            requeue(timer_->now());
            return;
        }
        current_element_->reschedule(carousel_item, last_run_moment_);
        // A dynamic child brings the carousel back when it is over; one
        // that is over already cannot.
        if (!carousel_item.in_queue() && !awaiting_dynamic_end()) requeue(timer_->now());
        return;
    }
    if (current_element_) {
        // No child has run yet, but one had been placed; its start is kept, so the new choice
        // begins at the same moment.
        schedule::moment const start = current_element_->start();
        current_element_.reset();
        requeue(start);
        return;
    }
    // Nothing ran and nothing is planned: as the forced replan.
    requeue(timer_->now());
}

// Wakes an idle carousel and leaves a busy one alone, so it can be called after any change without
// disturbing the plan.
void carousel_impl::kick() {
    schedule::item const carousel_item = live_item();
    // A planning under way plans as its queue would.
    if (!carousel_item || carousel_item.in_queue() || planning_under_way() || awaiting_dynamic_end()) return;
    requeue(timer_->now());
}

bool carousel_impl::is_planned(trevo::node const& n) const {
    if (!n) return false;
    // Entries whose marker is also their child stand for no planned child of the carousel and are
    // passed over.
    return std::any_of(planned_.begin(), planned_.end(),
                       [&](planned_child const& p) { return p.marker != p.child && p.child.element() == n; });
}

// Goes backwards through the children and wraps round from the first to the last. With A, B and C
// all accepted, the one before B is A and the one before A is C.
trevo::node carousel_impl::previous_accepted_child(trevo::node const& n) const {
    trevo::node const carousel = carousel_node();
    if (!n || !carousel || n->parent() != carousel.get()) return {};
    trevo::node p = n;
    for (;;) {
        trevo::node previous = previous_element_sibling(p);
        p = previous ? previous : last_child_element(carousel);
        // Back at n after a full round: no other child is accepted, and n is not its own
        // predecessor.
        if (!p || p == n) return {};
        if (is_carousel_entry(carousel, carousel_item_, p)) return p;
    }
}

bool carousel_impl::is_between_planned(trevo::node const& n) const {
    if (!is_carousel_entry(carousel_node(), carousel_item_, n)) return false;
    return std::any_of(planned_.begin(), planned_.end(), [&](planned_child const& p) {
        // With C planned, a B inserted directly before it gives true. Because of the wrap, a new
        // last child also counts when the first child is planned.
        return p.marker != p.child && previous_accepted_child(p.child.element()) == n;
    });
}

node_predicate carousel_impl::testing_predicate() {
    // The predicate keeps a plain this pointer and must not be used after this object is gone.
    // Once the carousel has ended it accepts no child.
    return [this](trevo::node const& child) {
        return carousel_item_ && playable_element(child, carousel_item_.when(), nullptr) != nullptr;
    };
}


// -- the tag ------------------------------------------------------------------------

carousel_item_tag::carousel_item_tag(std::shared_ptr<carousel_impl> carousel) : carousel_(std::move(carousel)) {}

void carousel_item_tag::plan() {
    if (carousel_) carousel_->start_planning();
}

void carousel_item_tag::run(schedule::item const& marker) {
    if (!carousel_) return;
    // An end marker stands for no child. It closes the carousel and leaves the list without
    // touching the run cursor, marks or ttl.
    if (end_) {
        carousel_->deactivate();
        carousel_->forget_marker(marker);
        return;
    }
    // The child leaves the planned list first. If its ttl then runs out and it is taken from the
    // carousel, this run of it no longer counts as planned.
    carousel_->on_marker_run(marker);
    carousel_->after_marker_run(marker);
}

} // namespace tollary::plugin
