// The run state's planning: construction, the choice and scheduling of the
// next child, windows, the end of the list, the loop guard, the markers'
// runs and replanning.

#include "carousel/carousel_impl.hpp"

#include <algorithm>
#include <utility>

#include "carousel/entry_marks.hpp"
#include "carousel/time_window.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace {

std::string const too_fast_text =
    "Stopping the carousel because it ran too fast. Did you forget to specify the duration?";

kerrow::logger_ptr carousel_logger(kerrow::logger_ptr const& handler_logger, schedule::item const& i) {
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
    carousel->add_listener(this);
    carousel->add_child_listener(this);
    listened_ = carousel;
    for (char const* name : {"acceptall", "carousel_require_duration"}) {
        std::string const value = carousel->get_attribute(name);
        if (!value.empty()) carousel_item_.set_variable(name, value);
    }
}

carousel_impl::~carousel_impl() { stop_listening(); }

void carousel_impl::stop_listening() {
    if (!listened_) return;
    listened_->remove_child_listener(this);
    listened_->remove_listener(this);
    listened_.reset();
}

std::string carousel_impl::feed_attribute() const { return attribute_name(carousel_node(), carousel_item_); }

schedule::item carousel_impl::live_item() const {
    return carousel_item_ && carousel_item_.is_active() ? carousel_item_ : schedule::item();
}

// -- planning ------------------------------------------------------------------

void carousel_impl::start_planning() {
    next_beginning_.reset();
    trevo::node const carousel = carousel_item_.element();
    if (!carousel) {
        if (logger_->should_log(20)) logger_->stream(20) << "Failed to obtain next child. Parent is null.\n";
        return;
    }
    if (carousel->get_attribute(feed_attribute()) == "none") return;
    paused_ = 0;
    plan_next();
}

void carousel_impl::plan_next() {
    bool const once = deactivate_on_end(carousel_node());
    bool const set_as_next_pending = static_cast<bool>(planning_cursor_.set_as_next_target());
    bool const scheduled = planning_cursor_.next(once, [this, set_as_next_pending](trevo::node const& child) {
        return try_schedule_child(child, true, set_as_next_pending);
    });
    if (scheduled) {
        if (planning_cursor_.wrapped()) check_loop(planning_cursor_.current());
        return;
    }
    if (once) {
        if (!current_element_) {
            deactivate();
            return;
        }
        // One end marker is enough: a later planning (an insertion that
        // found nothing new) must not end the carousel twice.
        if (std::any_of(planned_.begin(), planned_.end(), [](planned_child const& p) { return p.marker == p.child; }))
            return;
        std::shared_ptr<carousel_impl> const self = shared_from_this();
        schedule::item const marker = current_element_->schedule_end(carousel_item_, self);
        add_planned(marker, marker);
        return;
    }
    wait_for_next_beginning();
}

bool carousel_impl::try_schedule_child(trevo::node const& child, bool schedule, bool set_as_next_pending) {
    if (!carousel_item_ || is_setting_child(child)) return false;
    schedule::moment const m = carousel_item_.when();
    time_window const window = evaluate_time_window(m, child);
    if (window.active) {
        std::unique_ptr<carousel_element> element = make_element(child);
        if (!element) return false;
        if (schedule) return schedule_element(std::move(element), m, set_as_next_pending);
        return element->is_playable(carousel_item_, m);
    }
    // A next beginning of 0 comes from patterns that match nothing: it is
    // none, so the carousel rests rather than planning again at once.
    if (schedule && window.next_change > 0) note_next_beginning(window.next_change);
    return false;
}

bool carousel_impl::schedule_element(std::unique_ptr<carousel_element> element, schedule::moment const& m,
                                     bool set_as_next_pending) {
    if (!element->is_playable(carousel_item_, m)) return false;
    std::shared_ptr<carousel_impl> const self = shared_from_this();
    auto const [marker, child] = element->schedule(carousel_item_, set_as_next_pending, self, m);
    add_planned(marker, child);
    current_element_ = std::move(element);
    return true;
}

void carousel_impl::add_planned(schedule::item const& marker, schedule::item const& child) {
    planned_child entry{marker, child, marker.when(), {}};
    if (marker != child) {
        if (auto const completion = child.parent().get_actor_data<schedule_next_element_dynamic_callback>())
            entry.completion = completion;
    }
    awaited_ = entry.completion;
    // In the order of their moments, equal ones in the order planned; the
    // moment is taken now, so later changes of an item cannot upset it.
    auto const at = std::upper_bound(planned_.begin(), planned_.end(), entry.at,
                                     [](schedule::moment const& t, planned_child const& p) { return t < p.at; });
    planned_.insert(at, std::move(entry));
}

std::unique_ptr<carousel_element> carousel_impl::make_element(trevo::node const& child) const {
    return create_carousel_element(child, carousel_node(), settings_, logger_, timer_);
}

void carousel_impl::note_next_beginning(std::int64_t t) {
    if (!next_beginning_ || t < *next_beginning_) next_beginning_ = t;
}

void carousel_impl::wait_for_next_beginning() {
    if (logger_->should_log(85)) logger_->stream(85) << " Currently no applicable children.\n";
    if (!next_beginning_) return;
    schedule::moment const m(kerrow::time::from_seconds(*next_beginning_));
    if (logger_->should_log(85)) logger_->stream(85) << "Waiting for next beginning " << m << ".\n";
    requeue(m);
}

void carousel_impl::check_loop(trevo::node const& child) {
    if (!current_element_) return;
    schedule::moment const m = current_element_->start();
    if (loop_guard_.too_fast(child, m)) {
        if (logger_->should_log(20)) logger_->stream(20) << too_fast_text << "\n";
        settings_->set_error(carousel_item_, too_fast_text);
        deactivate();
        return;
    }
    loop_guard_.remember(child, m);
}

void carousel_impl::requeue(schedule::moment const& m) {
    schedule::item const carousel_item = live_item();
    if (!carousel_item) return;
    cancel_awaited();
    if (carousel_item.in_queue()) carousel_item.remove_from_container();
    carousel_item.when(m);
    carousel_item.move_to_pre_queue();
}

bool carousel_impl::awaiting_dynamic_end() const {
    auto const completion = awaited_.lock();
    return completion && !completion->cancelled();
}

void carousel_impl::cancel_awaited() {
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
    if (!feedback.empty() && run_cursor_.current()) run_cursor_.current()->set_attribute(feedback, "");
    carousel->set_attribute("active_" + feed_attribute(), "");
    stop_listening();
    // The carousel item does not come back: neither its place in the pre
    // queue nor the end of a dynamic child brings it to plan again.
    cancel_awaited();
    schedule::item const carousel_item = std::exchange(carousel_item_, schedule::item());
    if (carousel_item.in_queue()) carousel_item.remove_from_container();
}

void carousel_impl::clear_planned() {
    std::vector<planned_child> const planned = std::exchange(planned_, {});
    for (planned_child const& p : planned) {
        // A dropped child that never ran must not bring the carousel back
        // when its items go, nor count as run through its marker.
        if (auto const completion = p.completion.lock()) completion->cancel();
        p.child.deactivate();
        if (p.marker != p.child) p.marker.deactivate();
    }
    loop_guard_.reset();
}

// -- markers ---------------------------------------------------------------------

void carousel_impl::on_marker_run(schedule::item const& marker) {
    auto const it =
        std::find_if(planned_.begin(), planned_.end(), [&](planned_child const& p) { return p.marker == marker; });
    if (it == planned_.end()) return;
    planned_.erase(it);
    run_cursor_.set_current(marker.element());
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
    if (on_air_child_) clear_mark(feedback, on_air_child_);
    mark_run(feedback, child);
    on_air_child_ = child;
    try {
        decrement_ttl(marker);
        if (ttl_expired(marker)) marker.move_to_post_queue();
    } catch (empty_ttl_error const&) {
    }
}

// -- replanning ------------------------------------------------------------------

void carousel_impl::replan(bool force) {
    schedule::item const carousel_item = live_item();
    if (!carousel_item) return;
    trevo::node const from = run_cursor_.current();
    if (logger_->should_log(85)) logger_->stream(85) << "Replaned from " << trevo::treeutil::path(from) << "\n";
    if (from)
        planning_cursor_.set_current(from);
    else
        planning_cursor_.clear_current();
    clear_planned();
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
        schedule::moment const start = current_element_->start();
        current_element_.reset();
        requeue(start);
        return;
    }
    // Nothing ran and nothing is planned: as the forced replan.
    requeue(timer_->now());
}

void carousel_impl::kick() {
    schedule::item const carousel_item = live_item();
    if (!carousel_item || carousel_item.in_queue() || awaiting_dynamic_end()) return;
    requeue(timer_->now());
}

bool carousel_impl::is_planned(trevo::node const& n) const {
    if (!n) return false;
    return std::any_of(planned_.begin(), planned_.end(),
                       [&](planned_child const& p) { return p.marker != p.child && p.child.element() == n; });
}

trevo::node carousel_impl::previous_accepted_child(trevo::node const& n) const {
    trevo::node const carousel = carousel_node();
    if (!n || !carousel || n->parent() != carousel.get()) return {};
    trevo::node p = n;
    for (;;) {
        trevo::node previous = previous_element_sibling(p);
        p = previous ? previous : last_child_element(carousel);
        if (!p || p == n) return {};
        if (is_carousel_entry(carousel, carousel_item_, p)) return p;
    }
}

bool carousel_impl::is_between_planned(trevo::node const& n) const {
    if (!is_carousel_entry(carousel_node(), carousel_item_, n)) return false;
    return std::any_of(planned_.begin(), planned_.end(), [&](planned_child const& p) {
        return p.marker != p.child && previous_accepted_child(p.child.element()) == n;
    });
}

node_predicate carousel_impl::testing_predicate() {
    return [this](trevo::node const& child) { return try_schedule_child(child, false, false); };
}

trevo::node carousel_impl::find_next_applicable(trevo::node const& after) {
    child_cursor walk(carousel_node(), logger_);
    walk.set_current(after);
    if (walk.next(false, testing_predicate())) return walk.current();
    return {};
}

// -- the tag ------------------------------------------------------------------------

carousel_item_tag::carousel_item_tag(std::shared_ptr<carousel_impl> carousel) : carousel_(std::move(carousel)) {}

void carousel_item_tag::plan() {
    if (carousel_) carousel_->start_planning();
}

void carousel_item_tag::run(schedule::item const& marker) {
    if (!carousel_) return;
    if (end_) {
        carousel_->deactivate();
        carousel_->forget_marker(marker);
        return;
    }
    carousel_->on_marker_run(marker);
    carousel_->after_marker_run(marker);
}

} // namespace tollary::plugin
