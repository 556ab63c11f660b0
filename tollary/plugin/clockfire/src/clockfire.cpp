/*
 * Starts runs of a clockfire element and keeps the plan in step with its children while a run
 * lasts. pre hands over to begin, which resumes, refuses or calls start_run; that puts a
 * node_listener on a sub-item and a clockfire_state on the element, then leaves reading and
 * planning to plan_in_pieces. The listener looks the state up through the element at each change
 * and shares its entry set with the planning. A re-timed child is taken out under its old time and
 * inserted under its new one.
 */
#include "clockfire.hpp"

#include <exception>
#include <iostream>

#include "child_filter.hpp"
#include "log.hpp"
#include "planning.hpp"
#include "resume.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "state.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::clockfire {

namespace {

using trevo::treeutil::path;

// The item's data while a run lasts: when the item lets it go, the run's
// state leaves the element, unless a later run has put its own there.
class clockfire_cleaner : public kerrow::body {
public:
    explicit clockfire_cleaner(trevo::node element) : element_(std::move(element)) {}
    // An exception leaving a destructor would end the program, so errors are only printed. The
    // local shared_ptr keeps the state alive while its component is taken off the element.
    ~clockfire_cleaner() override {
        try {
            std::shared_ptr<clockfire_state> const state = state_.lock();
            if (state && clockfire_state::of(element_) == state.get()) element_->remove_component(state_component);
        } catch (std::exception const& e) {
            std::cerr << "clockfire: error while ending a run: " << e.what() << "\n";
        }
    }
    void watch(std::shared_ptr<clockfire_state> const& state) { state_ = state; }

private:
    trevo::node element_;
    // Weak, so the cleaner does not prolong the state's life. It is empty until watch is called; a
    // start that fails before that leaves the element's component as it was.
    std::weak_ptr<clockfire_state> state_;
};

bool is_element(trevo::node const& n) { return n && n->type() == trevo::node_types::element_node; }

} // namespace

// Builds the filter anew from the settings on each call. A child that is no element, or that the
// filter turns down, returns false with its attributes untouched; `timeline_error` is written only
// once the filter has accepted it.
bool is_valid_entry(trevo::node const& child, trevo::node const& settings, schedule::item const& i) {
    if (!is_element(child)) return false;
    if (!child_filter(settings).accepts(i, child)) return false;
    try {
        read_begin_at(child);
        child->set_attribute("timeline_error", "");
        child->set_attribute("adjusted_offset", "");
        return true;
    } catch (timeline_attribute_not_found_error const&) {
        child->set_attribute("timeline_error", "Begin time is missing.");
    } catch (timeline_error const& e) {
        child->set_attribute("timeline_error", std::string("Begin time error. ") + e.what());
    }
    return false;
}

// -- the handler -------------------------------------------------------------

clockfire::clockfire(schedule::sequencer const& engine, trevo::node const& settings)
    : actor_impl(trevo::node()), engine_(engine), settings_(settings), logger_(engine.get_logger(settings)) {}

void clockfire::pre(schedule::item i) {
    i.go_on_after([this, &i](schedule::phase_end end) { begin(i, std::move(end)); });
}

void clockfire::begin(schedule::item const& i, schedule::phase_end end) {
    settings_->set_attribute("status", "");
    trevo::node const element = i.element();
    trevo::node const first = element->first_child();
    // Only the very first child node is looked at: a text node or another element ahead of
    // `resume` makes this an ordinary start.
    if (is_element(first) && first->name() == "resume") {
        try {
            resume_scheduling(*this, i, trevo::treeutil::simple_flatten(first), std::move(end));
        } catch (resume_error const& e) {
            settings_->set_attribute("status", std::string("error: ") + e.what());
            log_at(logger_, 20, e.what());
        }
        return;
    }
    clockfire_state* const state = clockfire_state::of(element);
    if (!state || !state->is_paused()) {
        start_run(i, std::move(end));
        return;
    }
    std::string const refusal = "Start scheduling the clockfire at: " + path(element) +
                                ", is disallowed because it was already paused. Only resume is allowed.";
    settings_->set_attribute("status", "error: " + refusal);
    log_at(logger_, 20, refusal);
}

void clockfire::start_run(schedule::item const& i, schedule::phase_end end) {
    trevo::node const element = i.element();
    std::string const element_path = path(element);
    auto cleaner = std::make_shared<clockfire_cleaner>(element);
    i.set_actor_data(cleaner);

    schedule::item const scheduling_item = i.subitem(element);
    // The sub-item owns the listener, and the listener keeps only weak handles to the sub-item and
    // the engine, so the two do not keep each other alive. The path goes along as text for the
    // closing log line.
    scheduling_item.set_actor_data(std::make_shared<node_listener>(scheduling_item, engine_.get_weak_reference(),
                                                                   logger_, settings_, element_path));
    log_at(logger_, 50, "Started trevo event listener for ", element_path, ".");

    // A run that is still going (not paused) gives way: its listener stops
    // and what it planned from now on is withdrawn (the first of the
    // pieces), or every later child would run twice. Children it started
    // already go on.
    std::shared_ptr<clockfire_state> earlier;
    if (clockfire_state* e = clockfire_state::of(element)) {
        // Taken before set_component below puts the new state in its place: plan_in_pieces still
        // needs the earlier entries and scheduling item to withdraw what was planned.
        earlier = e->shared_from_this();
        earlier->scheduling_item().set_actor_data(nullptr);
    }

    auto state = std::make_shared<clockfire_state>(scheduling_item, settings_, engine_.get_task_serializer(),
                                                   engine_.get_timer(), std::make_shared<entry_set>(), logger_);
    element->set_component(state_component, state);
    cleaner->watch(state);
    // One reading of the clock bounds both the withdrawal and the new plan. With now at 12:00, the
    // earlier run's child of 11:59 goes on, while one of 12:00 is withdrawn and then planned again
    // by this run.
    plan_in_pieces(engine_, state, std::move(earlier), state->now(), logger_, std::move(end));
}

// -- following the children ----------------------------------------------------

node_listener::node_listener(schedule::item const& scheduling_item, schedule::weak_sequencer engine,
                             kerrow::logger_ptr logger, trevo::node settings, std::string element_path)
    : scheduling_item_(scheduling_item), engine_(std::move(engine)), logger_(std::move(logger)),
      settings_(std::move(settings)), element_path_(std::move(element_path)) {}

node_listener::~node_listener() { log_at(logger_, 50, "Stopped trevo event listener for ", element_path_, "."); }

void node_listener::child_inserted(schedule::item, trevo::node child) {
    if (is_element(child)) inserted(child);
}

void node_listener::child_removed(schedule::item, trevo::node child) {
    if (is_element(child)) removed(child);
}

// The child already carries its new `begin_at`, so the old time has to come from old_value; if
// that does not read, there was no entry to remove. A changed pause flag needs a new entry too, as
// an entry reads it only when built. Other names are ignored, among them those is_valid_entry
// writes.
void node_listener::child_attribute_changed(schedule::item, trevo::node child, std::string const& name,
                                            std::string const& old_value, std::string const&) {
    if (name == "begin_at") {
        kerrow::timeformat format;
        bool readable = true;
        kerrow::time old_time;
        try {
            old_time = kerrow::from_iso8601_with_format(old_value, format);
        } catch (kerrow::bad_time_value const&) {
            readable = false;
        }
        if (readable) remove_with_time(child, old_time);
        inserted(child);
    } else if (name == "pause_after_scheduling") {
        removed(child);
        inserted(child);
    }
}

void node_listener::inserted(trevo::node const& child) {
    schedule::sequencer const engine = engine_.lock();
    schedule::item const scheduling_item = scheduling_item_.lock();
    if (!engine || !scheduling_item) return;
    if (!is_valid_entry(child, settings_, scheduling_item)) {
        log_at(logger_, 30, "Inserted ", path(child), " was not scheduled because it was not a valid entry.");
        return;
    }
    clockfire_state* const state = clockfire_state::of(scheduling_item.element());
    if (!state) return;
    clockfire_entry const entry(child);
    // While a start reads the children it plans nothing: its planning
    // comes after.
    if (state->collecting()) {
        // Adding it to the set is enough: the planning draws its list from the set once all
        // children are read.
        state->entries().insert(entry);
        return;
    }
    kerrow::time const begin = entry.get_begin_at();
    kerrow::time const now = state->now();

    bool can_plan = true;
    if (begin < now) {
        log_at(logger_, 30, "Inserted ", path(child), " was not scheduled ", "because its begin_at (",
               kerrow::as_iso8601_utc(begin), ") has passed, now: ", kerrow::as_iso8601_utc(now));
        can_plan = false;
    } else if (state->is_paused()) {
        // A pause holds back only what lies after it. Paused at 12:00, a child of 12:00 is still
        // planned, one of 12:01 is just kept in the set.
        can_plan = !(state->paused_time() < begin);
    }

    if (can_plan) {
        // A child already in the set was planned when it was added.
        if (!state->entries().insert(entry).second) return;
        schedule_child(scheduling_item, child, now, logger_);
        // A new pause counts only if it comes before the present one. Paused at 12:30, a pausing
        // child of 12:00 withdraws those of 12:10 and 12:30, but not another of 12:00. Moving the
        // pause also makes a planning still under way skip its entries after 12:00.
        if (entry.pauses() && (!state->is_paused() || begin < state->paused_time())) {
            for (position it = state->upper_bound(begin); it != state->end(); ++it)
                engine.deactivate_subitems(it->get_node(), scheduling_item);
            state->pause_at(child);
            state->start_running_over_time_updates();
        }
        return;
    }
    // Looked up before the insert, so that the new child is compared with the one that was
    // upcoming until now. A child whose time has passed gets here as well and is kept in the set
    // unplanned.
    position const next = state->upcoming();
    bool const becomes_upcoming = state->is_paused() && state->paused_time() < begin &&
                                  (next == state->end() || begin < next->get_begin_at());
    state->entries().insert(entry);
    if (becomes_upcoming) state->start_running_over_time_updates();
}

void node_listener::removed(trevo::node const& child) {
    kerrow::time t;
    try {
        t = read_begin_at(child).time;
    } catch (timeline_error const&) {
        return; // never was an entry
    }
    remove_with_time(child, t);
}

// t matters only when the child is the one the run is paused at; otherwise the entry is found by
// node identity, whatever its time.
void node_listener::remove_with_time(trevo::node const& child, kerrow::time t) {
    schedule::sequencer const engine = engine_.lock();
    schedule::item const scheduling_item = scheduling_item_.lock();
    if (!engine || !scheduling_item) return;
    engine.deactivate_subitems(child, scheduling_item);
    clockfire_state* const state = clockfire_state::of(scheduling_item.element());
    if (!state) return;
    // A planning in pieces under way leaves it to the listener.
    state->take_unplanned(child);
    auto& nodes = by_identity(state->entries());
    if (child == state->paused_node()) {
        nodes.erase(child);
        // With its pause gone, planning goes on to the next one. Say it is 11:50 and the removed
        // pause was at 12:00, the next at 13:00: entries after 12:00 up to and including 13:00 are
        // planned. Those of 12:00 were covered by the earlier planning, hence upper_bound.
        schedule_from_in_pieces(engine, state->shared_from_this(), state->upper_bound(t), state->now(), logger_, {});
        return;
    }
    position const next = state->upcoming();
    // Settled before the erase, which would leave next dangling if it points at this child.
    bool const was_upcoming = next != state->end() && next->get_node() == child;
    nodes.erase(child);
    if (was_upcoming) state->start_running_over_time_updates();
}

} // namespace tollary::plugin::clockfire
