/*
 * Resumes a paused run in three steps: check that the pause can end, shift the adjustable
 * children, plan from the resulting position. Each shift changes the child's begin_at attribute
 * and its entry in the run's set together, since later searches go by the set while planning reads
 * the attribute. The element's listener is detached during the shift and put back by a queued
 * task. A refusal leaves as resume_error before any change, whereas a time that cannot be read is
 * logged here.
 */
#include "resume.hpp"

#include <exception>

#include "clockfire.hpp"
#include "kerrow/core/disposable.hpp"
#include "log.hpp"
#include "planning.hpp"
#include "state.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::clockfire {

namespace {

using trevo::treeutil::path;

char const local_time_report[] = "Not support auto adjust begin time with local time format.";

// Any value other than "yes", a missing attribute included, makes the child fixed: it keeps its
// time and bounds the children shifted before it.
bool adjustable(trevo::node const& child) { return child->get_attribute("adjust_begin_at_after_resume") == "yes"; }

// A problem with one child: logged and kept in its `timeline_error`; the
// child keeps its place and its time.
void report(trevo::node const& child, std::string const& message, kerrow::logger_ptr const& logger) {
    log_at(logger, 30, message, " ", path(child), " begin_at: ", child->get_attribute("begin_at"));
    child->set_attribute("timeline_error", message);
}

// The time in the child's own format, to the millisecond.
std::string begin_at_text(kerrow::time t, kerrow::timeformat format) {
    // The format came in by value, so asking for a fraction here does not touch the caller's copy.
    format.fraction_of_seconds(true);
    std::string const text = kerrow::as_iso8601(t, format);
    // Searching from index 11 skips "YYYY-MM-DDT", whose hyphens would otherwise be taken for a
    // zone sign.
    std::string::size_type const zone = text.find_first_of("Zz+-", 11);
    std::string const designator = zone == std::string::npos ? std::string() : text.substr(zone);
    std::string::size_type const dot = text.find('.', 11);
    // Keeps the dot and three digits, cutting rather than rounding: 00:01:30.0014 with zone Z
    // becomes 00:01:30.001Z.
    return text.substr(0, dot + 4) + designator;
}

// All refusals happen here, before resume_scheduling touches anything. A resume at exactly the
// paused time is accepted.
clockfire_state& find_paused_state(std::string const& where, trevo::node const& command, kerrow::time now) {
    trevo::node const found = trevo::treeutil::get_entry(command->get_document().as_node(), where);
    if (!found)
        throw resume_error("Cannot resume scheduling the clockfire at: " + where + "!. It is not found on trevo.");
    clockfire_state* const state = clockfire_state::of(found);
    if (!state || !state->is_paused())
        throw resume_error("Cannot resume scheduling the clockfire at: " + where + "!. It hasn't been paused.");
    if (now < state->paused_time())
        throw resume_error("Disallow resume scheduling before the upcoming live event time.");
    return *state;
}

} // namespace

position adjust_begin_times(entry_set& live, trevo::node const& live_event, kerrow::time now,
                            kerrow::logger_ptr const& logger) {
    auto& live_times = by_time(live);
    try {
        // The loops walk this copy while `live` is changed, so an entry put back at a later time
        // is not met a second time.
        entry_set copy = live;
        auto& times = by_time(copy);
        kerrow::time const t = read_begin_at(live_event).time;

        // Children sharing the live event's time stay where they are. With the live event at 60 s,
        // adjustable children at 120 s and 180 s and a fixed one at 240 s, `fixed` ends at the
        // last, and the two before it may move.
        position fixed = times.upper_bound(t);
        while (fixed != times.end() && adjustable(fixed->get_node())) ++fixed;
        bool const has_fixed = fixed != times.end();
        kerrow::time const fixed_begin = has_fixed ? fixed->get_begin_at() : kerrow::time();
        if (has_fixed && fixed_begin < now) report(fixed->get_node(), "Begin time has passed.", logger);

        kerrow::timedelta offset;
        position first = fixed;
        // The first child whose time carries a zone sets the offset for all. Local-time children
        // ahead of it are reported here and left out of the second loop, which starts at `first`.
        for (position it = times.upper_bound(t); it != fixed; ++it) {
            begin_time const b = read_begin_at(it->get_node());
            if (b.format.is_local_time()) {
                report(it->get_node(), local_time_report, logger);
                continue;
            }
            offset = now - b.time;
            // The extra millisecond makes up for begin_at_text cutting the fraction. With now at
            // 90.0004 s and a child at 60 s, the shifted time is 90.0014 s, written as 90.001 s;
            // without it 90.000 s would be written, which schedule_child rejects as passed.
            if (offset != kerrow::timedelta::zero()) offset += kerrow::timedelta::nanoseconds(1000000);
            first = it;
            break;
        }

        // Nothing is rewritten when the first child already begins exactly now. The offset may be
        // negative: in the example above, a resume at 90 s pulls the children forward to 90.001 s
        // and 150.001 s.
        if (offset != kerrow::timedelta::zero()) {
            for (position it = first; it != fixed; ++it) {
                trevo::node const child = it->get_node();
                begin_time const b = read_begin_at(child);
                if (b.format.is_local_time()) {
                    report(child, local_time_report, logger);
                    continue;
                }
                kerrow::time shifted = b.time + offset;
                // A shifted child may reach the fixed one's begin time but not pass it. Resuming
                // at 200 s in the same example gives 200.001 s and 260.001 s, and the second is
                // cut back to 240 s.
                if (has_fixed && !(shifted < fixed_begin)) {
                    shifted = fixed_begin;
                    report(child, "Begin time is overlapping begin time of fixed program.", logger);
                }
                child->set_attribute("begin_at", begin_at_text(shifted, b.format));
                log_at(logger, 85, "Adjusted begin_at on ", path(child), ".");
                // The old entry goes by identity, as its time no longer matches the attribute; the
                // new one is built after begin_at has been rewritten.
                by_identity(live).erase(child);
                live.insert(clockfire_entry(child));
            }
            std::string const shown = kerrow::as_seconds_with_centiseconds(offset);
            live_event->set_attribute("adjusted_offset", shown);
            log_at(logger, 85, "The ", "adjusted_offset", " on ", path(live_event), " is: ", shown);
        }
        // Searched afresh in `live`, because `first` and `fixed` are positions in the copy and
        // mean nothing to the caller.
        return live_times.upper_bound(t);
    } catch (timeline_error const& e) {
        log_at(logger, 20, "Unexpected exception: ", e.what());
        // The end position leaves no entry to plan from; shifts made before the error are not
        // undone.
        return live_times.end();
    }
}

void resume_scheduling(clockfire& handler, schedule::item const& command, std::string const& where,
                       schedule::phase_end end) {
    kerrow::logger_ptr const& logger = handler.logger();
    kerrow::time const now = handler.engine().get_timer()->now().system();
    clockfire_state& state = find_paused_state(where, command.element(), now);
    log_at(logger, 50, "Resumed scheduling at: ", where);
    try {
        // The begin times rewritten here reach no listener: it is off until
        // a task queued after those changes puts it back (also when the
        // adjustment fails).
        schedule::item const scheduling_item = state.scheduling_item();
        // Taken before the actor data is cleared, so the listener stays alive until the queued
        // task restores it.
        std::shared_ptr<node_listener> const listener = scheduling_item.get_actor_data<node_listener>();
        scheduling_item.set_actor_data(nullptr);
        kerrow::scoped_dispose reenable(std::make_shared<kerrow::generic_disposable>(
            [engine = handler.engine().get_weak_reference(), scheduling_item, listener] {
                // The engine is held weakly; if it has gone, there is no queue left and the
                // listener is not restored.
                schedule::sequencer const e = engine.lock();
                if (!e) return;
                e.get_task_serializer()->add_task(
                    [scheduling_item, listener] { scheduling_item.set_actor_data(listener); },
                    "Reenable clockfire listener");
            }));
        position const p = adjust_begin_times(state.entries(), state.paused_node(), now, logger);
        // Disposed here rather than at the end of the scope, so the restoring task is queued
        // before the planning begins.
        reenable.dispose();
        schedule_from_in_pieces(handler.engine(), state.shared_from_this(), p, now, logger, std::move(end));
    } catch (timeline_error const& e) {
        log_at(logger, 20, "Unexpected error ", e.what(), ", on ", where, " when calling resume_scheduling.");
    }
}

} // namespace tollary::plugin::clockfire
