// The run state's planning: the walk to the next child that can play (at
// once, or in pieces for a large carousel), and what is planned from it:
// the child, the end of the list, the wait for the next beginning, the
// loop guard.

#include "carousel/planning_walk.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "carousel/carousel_impl.hpp"
#include "carousel/entry_marks.hpp"
#include "carousel/time_window.hpp"
#include "sequencer/phase_in_pieces.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

kerrow::piece_sizes carousel_pieces{.at_once = 128, .steps_per_look = 16};

namespace {

std::string const too_fast_text =
    "Stopping the carousel because it ran too fast. Did you forget to specify the duration?";

// The carousel's settings the children are asked by.
char const* const setting_names[] = {"acceptall", "attribute", "fps"};

} // namespace

void carousel_impl::start_planning() {
    if (!planning_wanted()) return;
    auto walk = std::make_shared<planning_walk>(planning_cursor_);
    trevo::node const carousel = carousel_node();
    if (carousel->number_of_children() <= carousel_pieces.at_once) {
        begin_walk(*walk);
        if (walk->seek) {
            seek_on(*walk, SIZE_MAX);
            finish_seek(*walk);
        }
        walk_on(*walk, SIZE_MAX);
        finish_planning(*walk);
        return;
    }
    walk->changes.emplace(carousel->get_document());
    begin_walk(*walk);
    walk_ = walk;
    // The first piece now; while pieces are left the carousel item keeps
    // its place in the pre queue.
    schedule::phase_in_pieces(
        carousel_item_,
        {.what = "the planning of carousel " + trevo::treeutil::path(carousel),
         .sizes = &carousel_pieces,
         .hold = trevo::piece_lock(carousel->get_document()),
         .logger = logger_},
        [self = weak_from_this(), walk = std::move(walk)](kerrow::piece& p, schedule::item const& waiting) {
            std::shared_ptr<carousel_impl> const carousel = self.lock();
            // The item let go of its place (deactivated, a reset): nothing
            // is planned.
            if (!carousel || !waiting || walk->cancelled) return true;
            return carousel->plan_piece(*walk, p);
        });
}

bool carousel_impl::planning_wanted() const {
    trevo::node const carousel = carousel_item_.element();
    if (!carousel) {
        if (logger_->should_log(20)) logger_->stream(20) << "Failed to obtain next child. Parent is null.\n";
        return false;
    }
    return carousel->get_attribute(feed_attribute()) != "none";
}

void carousel_impl::begin_walk(planning_walk& w) {
    w.from = planning_cursor_;
    w.cursor = planning_cursor_;
    w.walk = child_cursor::begin_walk(deactivate_on_end(carousel_node()));
    w.set_as_next_pending = static_cast<bool>(planning_cursor_.set_as_next_target());
    w.at = carousel_item_.when();
    w.found.reset();
    w.next_beginning.reset();
    w.ended = false;
    w.seek.reset();
    w.seek_found.reset();
    // Nothing played to step back from (it left with no child before it).
    if (!run_cursor_.current()) backstep_pending_ = false;
    if (backstep_pending_) {
        w.seek.emplace(carousel_node(), logger_);
        w.seek->set_current(run_cursor_.current());
        w.seek_walk = child_cursor::begin_walk(false);
    }
    if (!w.changes) return;
    trevo::node const carousel = carousel_node();
    w.changes->restart();
    w.changes->watch_at(carousel);
    for (char const* name : setting_names)
        if (trevo::node const setting = trevo::treeutil::find_child_element(carousel, name))
            w.changes->watch_below(setting);
}

std::unique_ptr<carousel_element> carousel_impl::playable_element(trevo::node const& child, schedule::moment const& m,
                                                                  planning_walk* walk) const {
    if (is_setting_child(child)) return nullptr;
    time_window const window = evaluate_time_window(m, child);
    if (window.active) {
        std::unique_ptr<carousel_element> element = make_element(child);
        if (!element || !element->is_playable(carousel_item_, m)) return nullptr;
        return element;
    }
    // A next beginning of 0 comes from patterns that match nothing: it is
    // none, so the carousel rests rather than planning again at once.
    if (walk && window.next_change > 0) walk->note_next_beginning(window.next_change);
    return nullptr;
}

bool carousel_impl::walk_on(planning_walk& w, std::size_t steps) const {
    node_predicate const ask = [&](trevo::node const& child) {
        if (w.changes) w.changes->watch_at(child);
        w.found = playable_element(child, w.at, &w);
        return w.found != nullptr;
    };
    for (std::size_t n = 0; n < steps; ++n) {
        if (w.cursor.step(w.walk, ask) == child_cursor::step_result::refused) continue;
        w.ended = true;
        return true;
    }
    return false;
}

bool carousel_impl::seek_on(planning_walk& w, std::size_t steps) const {
    node_predicate const ask = [&](trevo::node const& child) {
        if (w.changes) w.changes->watch_at(child);
        return playable_element(child, w.at, nullptr) != nullptr;
    };
    for (std::size_t n = 0; n < steps; ++n) {
        child_cursor::step_result const r = w.seek->step(w.seek_walk, ask);
        if (r == child_cursor::step_result::refused) continue;
        if (r == child_cursor::step_result::accepted) w.seek_found = w.seek->current();
        return true;
    }
    return false;
}

void carousel_impl::finish_seek(planning_walk& w) {
    backstep_pending_ = false;
    if (w.seek_found && planning_cursor_.backstep(w.seek_found, feed_attribute(), testing_predicate()))
        planning_cursor_.set_as_next(w.seek_found);
    // The walk begins from the cursor as the back step left it.
    begin_walk(w);
}

bool carousel_impl::plan_piece(planning_walk& w, kerrow::piece& p) {
    if (!live_item()) return true;
    if (w.changes->changed() || !planning_cursor_.same_place(w.from)) {
        w.changes->count_restart();
        // A pre at this instant would not plan.
        if (!planning_wanted()) {
            walk_.reset();
            return true;
        }
        begin_walk(w);
    }
    std::size_t const look = std::max<std::size_t>(1, p.sizes().steps_per_look);
    bool const at_once = w.changes->reads_at_once();
    if (w.seek) {
        while (!seek_on(w, at_once ? SIZE_MAX : look))
            if (!at_once && p.time_up()) return false;
        finish_seek(w);
        if (!at_once && p.time_up()) return false;
    }
    while (!walk_on(w, at_once ? SIZE_MAX : look))
        if (!at_once && p.time_up()) return false;
    w.changes->stop();
    finish_planning(w);
    return true;
}

// -- what is planned ------------------------------------------------------------

void carousel_impl::finish_planning(planning_walk& w) {
    walk_.reset();
    paused_ = 0;
    planning_cursor_ = std::move(w.cursor);
    if (w.found) {
        schedule_element(std::move(w.found), w.at, w.set_as_next_pending);
        if (planning_cursor_.wrapped()) check_loop(planning_cursor_.current());
        return;
    }
    if (w.walk.once) {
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
    wait_for_next_beginning(w.next_beginning);
}

void carousel_impl::cancel_walk() {
    if (std::shared_ptr<planning_walk> const w = walk_.lock()) w->cancelled = true;
    walk_.reset();
}

bool carousel_impl::planning_under_way() const { return !walk_.expired(); }

void carousel_impl::schedule_element(std::unique_ptr<carousel_element> element, schedule::moment const& m,
                                     bool set_as_next_pending) {
    std::shared_ptr<carousel_impl> const self = shared_from_this();
    auto const [marker, child] = element->schedule(carousel_item_, set_as_next_pending, self, m);
    add_planned(marker, child);
    current_element_ = std::move(element);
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

void carousel_impl::wait_for_next_beginning(std::optional<std::int64_t> const& next_beginning) {
    if (logger_->should_log(85)) logger_->stream(85) << " Currently no applicable children.\n";
    if (!next_beginning) return;
    schedule::moment const m(kerrow::time::from_seconds(*next_beginning));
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

} // namespace tollary::plugin
