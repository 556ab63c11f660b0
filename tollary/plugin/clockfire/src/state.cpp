/*
 * Keeps the pause of one run and the figure showing how far a paused child has overrun. The pause
 * is the paused node with its time, mirrored in the element's "paused_at". While it lasts, a
 * delayed task starts a periodic timer at the next entry's begin time, and a single handle owns
 * both, so dropping the handle ends the updates. Ending the pause therefore stops the updates
 * first, and the destructor ends a pause still open. schedule_child stands apart and plans one
 * child from its current begin_at.
 */
#include "state.hpp"

#include <exception>
#include <iostream>

#include "log.hpp"
#include "sequencer/moment.hpp"
#include "timer.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::clockfire {

namespace {

using trevo::treeutil::path;

kerrow::timedelta const default_update_period = kerrow::timedelta::seconds(5);
// Shorter periods would keep the engine busy rewriting one attribute.
kerrow::timedelta const shortest_update_period = kerrow::timedelta::milliseconds(100);

kerrow::timedelta update_period(trevo::node const& settings, kerrow::logger_ptr const& logger) {
    std::string const text =
        trevo::treeutil::acquire_child_element_text(settings, "auto_update_running_over_time", "5");
    kerrow::timedelta period;
    try {
        period = kerrow::timedelta::from_string(text);
    } catch (kerrow::bad_time_value const&) {
        // Unreadable text becomes zero and so shares the fallback below: "abc", 0 and -1 all give
        // 5 seconds, while 0.05 seconds is raised to 0.1.
        period = kerrow::timedelta::zero();
    }
    if (period <= kerrow::timedelta::zero()) {
        log_at(logger, 30, "Invalid auto_update_running_over_time(", text,
               "). Fallback to the default value: 5 seconds.");
        return default_update_period;
    }
    if (period < shortest_update_period) {
        log_at(logger, 30, "auto_update_running_over_time(", text, ") is shorter than 0.1 seconds. Using 0.1 seconds.");
        return shortest_update_period;
    }
    return period;
}

} // namespace

clockfire_state::clockfire_state(schedule::item scheduling_item, trevo::node settings,
                                 kerrow::weak_task_serializer serializer,
                                 std::shared_ptr<schedule::moment_timer const> timer, entry_set_ptr entries,
                                 kerrow::logger_ptr logger)
    : scheduling_item_(std::move(scheduling_item)), settings_(std::move(settings)), serializer_(std::move(serializer)),
      timer_(std::move(timer)), entries_(std::move(entries)), logger_(std::move(logger)) {}

clockfire_state::~clockfire_state() {
    // An exception leaving a destructor would terminate the process, and clear_pause writes
    // attributes and logs, so errors stop here.
    try {
        clear_pause();
    } catch (std::exception const& e) {
        std::cerr << "clockfire: error while ending a run: " << e.what() << "\n";
    }
}

clockfire_state* clockfire_state::of(trevo::node const& element) {
    return element ? dynamic_cast<clockfire_state*>(element->get_component(state_component)) : nullptr;
}

position clockfire_state::pause_search(kerrow::time t) const {
    // The lower bound includes entries at exactly t, so a pausing entry that begins at t is found.
    position p = lower_bound(t);
    while (p != end() && !p->pauses()) ++p;
    return p;
}

// The upper bound passes over entries that share the paused child's time; they do not count as
// upcoming.
position clockfire_state::upcoming() const { return is_paused() ? upper_bound(paused_time_) : end(); }

void clockfire_state::pause_at(trevo::node const& n) {
    if (serializer_.expired()) return;
    // Read before any member is set, so a begin time that cannot be read leaves the run unpaused.
    kerrow::time const t = read_begin_at(n).time;
    paused_node_ = n;
    paused_time_ = t;
    std::string const where = path(n);
    log_at(logger_, 50, "Paused scheduling clockfire at: ", where);
    element()->set_attribute("paused_at", where);
}

void clockfire_state::clear_pause() {
    // Makes repeated calls harmless, such as the destructor's after an explicit clear.
    if (!is_paused()) return;
    // Must come before the node is reset, as the stop logs the paused node's path.
    stop_running_over_time_updates();
    paused_node_ = trevo::node();
    paused_time_ = kerrow::time();
    if (trevo::node e = element()) e->set_attribute("paused_at", "");
}

void clockfire_state::start_running_over_time_updates() {
    if (serializer_.expired()) return;
    position const next = upcoming();
    if (next == end()) {
        stop_running_over_time_updates();
        return;
    }
    kerrow::time const upcoming_begin = next->get_begin_at();
    // The tasks below capture these local copies and not `this`, so they neither extend the
    // state's life nor depend on it.
    trevo::node const live_event = paused_node_;
    std::string const live_path = path(live_event);
    kerrow::logger_ptr const logger = logger_;
    std::shared_ptr<schedule::moment_timer const> const clock = timer_;

    auto update = [live_event, live_path, upcoming_begin, clock, logger] {
        // With the upcoming entry due at 120 s, an update at 132.5 s shows an overrun of 12.5
        // seconds.
        kerrow::timedelta const overrun = clock->now().system() - upcoming_begin;
        std::string const text = kerrow::as_seconds_with_centiseconds(overrun);
        log_at(logger, 85, "The ", "running_over_time", " on ", live_path, " is: ", text);
        live_event->set_attribute("running_over_time", text);
    };
    auto periodic = std::make_shared<timer>(serializer_, update, update_period(settings_, logger_),
                                            "auto_update_running_over_time_live_event");

    kerrow::timedelta delay = upcoming_begin - clock->now().system();
    // An entry already due starts the updates without delay: due at 120 s, a call at 90 s waits 30
    // s, while one at 130 s waits 0 s and starts with a figure near 10 seconds.
    if (delay < kerrow::timedelta::zero()) delay = kerrow::timedelta::zero();
    // The start task holds the timer weakly; the strong reference lives in the action below, so
    // releasing the handle releases the timer too.
    std::weak_ptr<timer> weak_periodic = periodic;
    kerrow::task_handle const start = kerrow::add_cancelable_task(
        serializer_,
        [weak_periodic, live_path, logger] {
            log_at(logger, 50, "Started running_over_time for ", live_path, ".");
            if (std::shared_ptr<timer> t = weak_periodic.lock()) t->start();
        },
        "start_auto_update_running_over_time_live_event", delay);
    log_at(logger_, 50, "Scheduled updating running_over_time for ", live_path, " at ",
           kerrow::as_iso8601_utc(upcoming_begin), ".");

    // Cancels the pending start as well as the timer, since the handle may go before the upcoming
    // time is reached. The figure is emptied last, after the updates that would write it are
    // cancelled.
    auto action = [start, periodic, live_event] {
        start.cancel();
        periodic->cancel();
        live_event->set_attribute("running_over_time", "");
    };
    // The previous handle goes here: its updates stop and its child's
    // figure is cleared.
    running_over_time_ =
        std::make_shared<kerrow::scoped_dispose>(std::make_shared<kerrow::generic_disposable>(std::move(action)));
}

void clockfire_state::stop_running_over_time_updates() {
    // Dropping the handle runs the action that cancels both tasks and empties the figure.
    running_over_time_.reset();
    log_at(logger_, 50, "Cancelled updating running_over_time for ", path(paused_node_), ".");
}

void schedule_child(schedule::item const& parent, trevo::node const& child, kerrow::time now,
                    kerrow::logger_ptr const& logger) {
    try {
        kerrow::time const begin = read_begin_at(child).time;
        // A child beginning exactly now is still planned; one that began a millisecond ago is
        // logged and left out.
        if (begin < now) {
            log_at(logger, 30, path(child), " was not scheduled ", "because its begin_at (",
                   kerrow::as_iso8601_utc(begin), ") has passed, now: ", kerrow::as_iso8601_utc(now));
            return;
        }
        schedule::item planned(parent, child);
        planned.when(schedule::moment(begin));
        planned.schedule();
    } catch (timeline_error const& e) {
        log_at(logger, 20, "Unexpected error ", e.what(), ", on ", path(child), " when calling schedule_child.");
    }
}

} // namespace tollary::plugin::clockfire
