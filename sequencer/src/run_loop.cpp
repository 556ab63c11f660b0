#include <malloc.h>

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>

#include "engine_watcher.hpp"
#include "held_places.hpp"
#include "item_access.hpp"
#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/thread_name.hpp"
#include "kerrow/core/error_text.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/queue_status.hpp"
#include "sequencer/sequencer_impl.hpp"
#include "sequencer/synchronizer.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule {

namespace {

float seconds(kerrow::timedelta d) { return static_cast<float>(kerrow::as_seconds(d)); }

// The run queue's first item is taken, and then waited for by the
// synchronizer (on the engine thread, the document lock held), this long
// before its moment: the pass's own start (the lock, settings, document
// tasks, the pre queue's look). Until then the event loop has the time:
// the loop's wait ends at the moment less this (its timer wakes it), and
// the synchronizer's poll margin before that is spent polling the event
// loop, not asleep. Taken 4 ms early, every run held every client for
// those 4 ms (at 10 ms spacing 45% of a client's round trips were over
// 0.5 ms, at 1 ms spacing beside a sequence a client was starved).
constexpr float run_take_margin = 0.00005f;
// The event loop's turn after a pass cut by its bounds ends this long
// before the next run item: room for the handler the event loop is in
// when its turn ends, and for the pass's own start.
constexpr float io_turn_margin = 0.0005f;
// A pass that has worked this long ends after its round, as after
// rounds_without_sleep rounds: the event loop's ready work (servers,
// players' coroutines, event lines) gets its turn between the items of a
// long burst, not only after it. A run phase's wait for its moment is no
// work and does not count, so items of one moment still run back to back
// unless their own work passes the bound.
constexpr std::int64_t pass_time_bound_ns = 1000000;

// A span in the largest unit that still shows at least 5 of it.
std::string short_duration(kerrow::timedelta d) {
    std::int64_t const ns = d.count();
    if (ns < 0) return "neg";
    if (ns >= 5000000000LL) return std::to_string(ns / 1000000000LL) + "s";
    if (ns >= 5000000LL) return std::to_string(ns / 1000000LL) + "ms";
    if (ns >= 5000LL) return std::to_string(ns / 1000LL) + "us";
    if (ns >= 5) return std::to_string(ns) + "ns";
    return std::to_string(ns * 1000) + "ps";
}

} // namespace

// The state of one call of run, on the engine thread's stack.
struct sequencer_impl::loop_state {
    kerrow::time busy_since;
    int busy = 0;
    kerrow::time last_calibration = kerrow::time::zero;
    kerrow::time last_busy_report = kerrow::time::zero;
    bool over_limit = false;
    bool busy_reported = false;
    int limit = 1000;
    bool feedback_due = true;
    bool calibration_allowed = false;
    bool stop_when_idle = false;
    std::int64_t work_since = 0; // monotonic: the pass's start, moved on by its run waits
    std::int64_t io_turn_ns = 0; // the event loop's turn after a pass cut by its bounds
};

void sequencer_impl::run(bool stop_when_idle, bool no_wait) {
    running_.store(true, std::memory_order_relaxed);
    ask_for_a_short_slice();
    loop_state st;
    st.busy_since = time().system();
    st.limit = rounds_without_sleep_;
    st.stop_when_idle = stop_when_idle;
    std::int64_t deadline = monotonic_now();
    try {
        while (running_.load(std::memory_order_relaxed)) {
            if (watcher_) watcher_->record_and_arm();
            float x = 0;
            bool busy_pass = false;
            std::size_t const waiting = pending_document_tasks();
            if (!needs_initialization_) {
                std::int64_t const now = monotonic_now();
                if (waiting == 0 && !queues_changed_now() && deadline > now) {
                    x = static_cast<float>(deadline - now) / 1e9f;
                } else if (waiting == 0 || deadline <= now) {
                    // Waiting document tasks leave the event loop to run
                    // them, but not past the deadline: their drain waits
                    // its turn behind every ready handler, and the pass
                    // runs them first anyway.
                    x = locked_pass(st);
                    busy_pass = x == 0;
                    deadline = monotonic_now() + static_cast<std::int64_t>(x * 1e9f);
                }
            }
            if (no_wait) x = 0;
            // In microseconds: a wait below a millisecond sleeps too (the
            // loop's timer ends it). The synchronizer's poll margin before
            // the deadline is polled instead, I/O served all the while: a
            // wake-up late by less than that costs the next moment nothing.
            std::int64_t wait_us = static_cast<std::int64_t>(x * 1e6f);
            std::int64_t const polled_us = sync_->poll_margin(*get_timer()->base_timer()).count() / 1000;
            bool const polling = wait_us > 0 && wait_us <= polled_us;
            wait_us = polling ? 0 : wait_us - (wait_us > 0 ? polled_us : 0);
            std::int64_t const wait_began = monotonic_now();
            bool const handled = main_asyncore().process(kerrow::timedelta::microseconds(wait_us));
            // After a pass cut by its bounds the event loop's ready work gets
            // about as long as the pass had, not one handler: a client's
            // round trip takes several handlers, each of which otherwise
            // waited out a whole pass.
            if (busy_pass && handled) {
                std::int64_t const until = monotonic_now() + st.io_turn_ns;
                while (monotonic_now() < until && main_asyncore().process(kerrow::timedelta::zero())) {
                }
            }
            // A wait that an event ended near its end counts as quiet too: a
            // periodic timer of the loop's own second (a player's reconnect)
            // makes the pass that sets the next deadline, so it keeps that
            // phase and would end every wait just before the deadline.
            bool const quiet =
                !handled || static_cast<float>(monotonic_now() - wait_began) >= 0.9f * static_cast<float>(wait_us) * 1e3f;
            if (!handled && needs_initialization_) {
                trevo::document_lock lock(element()->get_document());
                read_log_level();
                ensure_initialized();
            } else if (no_wait && !handled) {
                break;
            }
            // Only a real, quiet wait leaves room for a recalibration; the
            // polls at its end belong to it, and an event there ended the
            // wait near its end (above).
            if (!polling) st.calibration_allowed = x != 0 && quiet && waiting == 0;
            if (x >= 1) st.feedback_due = true;
            store_queue_sizes_now();
        }
    } catch (stop_run_loop const&) {
    }
}

// The loop sleeps to each moment: on a machine with more runnable threads
// than cores its wake-up must not wait out another thread's whole slice.
// 1 ms is below the kernel's default (3 ms on 8 or more cores) and above
// what a pass takes, so a pass is seldom cut.
void sequencer_impl::ask_for_a_short_slice() {
    static constexpr std::chrono::milliseconds engine_slice{1};
    if (std::error_code const e = kerrow::thread::set_current_thread_slice(engine_slice)) {
        static std::once_flag logged;
        std::call_once(logged, [&] {
            engine_logger()->write(30, "scheduler: could not ask for a " + std::to_string(engine_slice.count()) +
                                           " ms time slice: " + e.message());
        });
    }
}

// A phase waiting in its place that has done (or whose item left) counts
// as a change: the next pass lets it go on (or lets go of it).
bool sequencer_impl::queues_changed() const noexcept {
    return pre_queue().changed() || run_queue.changed() || post_queue.changed() || places().wants_a_look();
}

// Other threads (device listeners, the HTTP server's) change the queues
// under the document lock, so the loop reads them only while holding it.
// A lock held elsewhere counts as a change: the pass that follows waits
// for it anyway.
bool sequencer_impl::queues_changed_now() {
    trevo::document_lock lock(element()->get_document(), boost::defer_lock);
    if (!lock.try_lock()) return true;
    return queues_changed();
}

// The same for the sizes the status reports read: when the lock is held
// elsewhere they wait for the next round.
void sequencer_impl::store_queue_sizes_now() {
    if (!element()) return;
    trevo::document_lock lock(element()->get_document(), boost::defer_lock);
    if (lock.try_lock()) store_queue_sizes();
}

float sequencer_impl::locked_pass(loop_state& st) {
    trevo::document_lock lock(element()->get_document());
    read_log_level();
    read_pre_schedule();
    kerrow::logger_ptr logger = engine_logger();
    if (logger->should_log(95)) logger->stream(95) << "---- scheduler: document locked\n";
    sleeps_ = 0;
    float result = 0;
    st.work_since = monotonic_now();
    int rounds = 0;
    while (running_.load(std::memory_order_relaxed)) {
        // Tasks queued before a round run before it; a backlog longer than
        // the pass ends it, and the next pass goes on with the rest after
        // the event loop's turn (or the queue's own drain does).
        if (!run_document_tasks([this, &st] { return monotonic_now() - st.work_since >= pass_time_bound_ns; })) break;
        // After a run the next round finds the time until the next item
        // (less the take margin) and leaves it to the event loop, which
        // carries the players' coroutines and socket writes of the item
        // that just ran.
        float const r = round(st);
        if (r > 0) {
            st.busy_since = time().system();
            st.busy = 0;
            st.over_limit = false;
            result = r;
            break;
        }
        st.over_limit = st.busy >= st.limit;
        if (st.over_limit) {
            kerrow::time const now = time().system();
            float const since = seconds(now - st.last_busy_report);
            if (!(since > 0 && since < 1)) {
                st.last_busy_report = now;
                set_status(busy_text(st));
            }
            st.busy_reported = true;
        }
        // The bound in rounds is the pass's own: a burst past the limit
        // still runs in passes of many rounds, not of one round each (a
        // pass's lock, settings and event lines cost each pass once).
        if (++rounds >= st.limit) break;
        if (monotonic_now() - st.work_since >= pass_time_bound_ns) break;
    }
    // The event loop's turn after a pass cut by its bounds ends by the
    // margin before the next run item that is not due yet.
    st.io_turn_ns = pass_time_bound_ns;
    if (result == 0 && !run_queue.empty()) {
        float const next = seconds(run_queue.front().when().system() - time().system());
        if (next > 0)
            st.io_turn_ns = std::clamp<std::int64_t>(static_cast<std::int64_t>((next - io_turn_margin) * 1e9f), 0,
                                                     pass_time_bound_ns);
    }
    ++sleeps_;
    if (logger->should_log(95))
        logger->stream(95) << "---- scheduler: unlocking document, sleeps=" << sleeps_ << ", sleep_time=" << result
                           << "\n";
    return result;
}

bool sequencer_impl::run_document_tasks(std::function<bool()> const& time_up) {
    // A task that throws is logged and left behind; the others still run.
    for (;;) {
        try {
            return run_pending_document_tasks_until(time_up);
        } catch (...) {
            kerrow::logger_ptr logger = engine_logger();
            if (logger->should_log(20))
                logger->stream(20) << "Exception in a document task: " << kerrow::error_text(std::current_exception())
                                   << "\n";
        }
    }
}

float sequencer_impl::round(loop_state& st) {
    kerrow::logger_ptr logger = engine_logger();
    if (rounds_mark_.check(st.busy) && logger->should_log(30)) logger->stream(30) << busy_text(st) << "\n";
    ++st.busy;
    moment const now = time();

    float spare = check_pre_queue(st, now);
    if (spare == 0) {
        if (logger->should_log(95)) logger->stream(95) << "Ran pre queue.\n";
        return 0;
    }
    float const s = check_run_queue(st, now);
    if (s <= spare) spare = s;
    if (logger->should_log(95)) logger->stream(95) << "High priority spare time: " << spare << "\n";
    if (spare == 0) return 0;

    if (check_post_queue(now)) {
        if (logger->should_log(95)) logger->stream(95) << "Ran post queue.\n";
        return 0;
    }
    if (print_statistics()) {
        if (logger->should_log(100)) logger->stream(100) << "Ran statistics.\n";
        return 0;
    }
    if (is_idle() && st.stop_when_idle) throw stop_run_loop();

    if ((st.busy_reported && !st.over_limit) || (st.feedback_due && spare > 0.5f)) {
        st.feedback_due = false;
        st.busy_reported = false;
        send_feedback(now, spare);
        if (logger->should_log(100)) logger->stream(100) << "Ran feedback.\n";
        return 0;
    }
    if (st.calibration_allowed && spare > 0.9f) {
        double const d = kerrow::as_seconds(now.system() - st.last_calibration);
        if (d < 0 || d > 60) {
            if (logger->should_log(95))
                logger->stream(95) << "Calibrating. (" << d << " seconds since last time.)\n";
            sync_->recalibrate(*get_timer()->base_timer());
            st.last_calibration = now.system();
            return 0;
        }
    }
    float const sleep = std::min(spare, 1.0f);
    if (logger->should_log(100)) logger->stream(100) << ".... Ready to sleep: " << sleep << ".\n";
    pre_queue().clear_changed();
    run_queue.clear_changed();
    post_queue.clear_changed();
    return sleep;
}

float sequencer_impl::check_pre_queue(loop_state& st, moment const& now) {
    // A pre that waits in its place holds the queue until it goes on.
    if (held_places::turn t = places().next(phase_queue::pre); t.held) {
        if (!t.ready) return 60;
        go_on_in_place("pre", phase_queue::pre, t.i, t.rest, t.error);
        st.feedback_due = true;
        return 0;
    }
    if (pre_queue().empty()) return 60;
    item i = pre_queue().front();
    float const left = seconds(i.when().system() - now.system()) - preschedule_;
    if (left > 0) return left;
    // Due after a phase that waits in another queue: it runs after it.
    if (places().holds_back(phase_queue::pre, i, preschedule_)) return 60;
    // Late from when the pre could first be taken: an item queued after its
    // moment less the pre-schedule (one for now, the start-up logic a second
    // ahead) was due at its entry, not seconds before it existed.
    kerrow::time const due = std::max(i.when().system() - kerrow::timedelta::from_seconds(preschedule_),
                                      item_access::of(i).entered_pre_queue);
    lateness_mark_.check(static_cast<int>(seconds(now.system() - due)));
    i.remove_from_container();
    if (left < -25.0f - preschedule_) very_delayed(i, left);

    moment const start = time();
    actor a;
    try {
        a = i.action_handler();
    } catch (...) {
        phase_failed("pre", i, a, std::current_exception());
        st.feedback_due = true;
        return 0;
    }
    if (i.is_active() && a && !a.is_disabled()) {
        kerrow::logger_ptr logger = engine_logger();
        if (logger->should_log(90)) logger->stream(90) << "PRE  " << i << "\n";
        try {
            kerrow::scoped_logger_context context(get_logger(fetch_handler_settings(i.element())));
            // Every line logged while the phase runs also goes to the
            // feedback of the work the item belongs to.
            scoped_item_logger const to_feedback(*line_logger_, i);
            a.impl().apply_time_adjust(i);
            i.status("pre");
            held_places::running const in_phase(places(), phase_queue::pre, i);
            a.impl().pre(i);
        } catch (...) {
            phase_failed("pre", i, a, std::current_exception());
        }
        slow_phase_check("pre", start, i, a);
    }
    st.feedback_due = true;
    return 0;
}

float sequencer_impl::check_run_queue(loop_state& st, moment const& now) {
    kerrow::logger_ptr logger = engine_logger();
    if (held_places::turn t = places().next(phase_queue::run); t.held) {
        if (!t.ready) return 60;
        go_on_in_place("run", phase_queue::run, t.i, t.rest, t.error);
        return 0;
    }
    if (run_queue.empty()) {
        if (logger->should_log(95)) logger->stream(95) << "No elements in run queue.\n";
        return 60;
    }
    item i = run_queue.front();
    float const spare = seconds(i.when().system() - now.system());
    if (spare > run_take_margin) {
        if (logger->should_log(95))
            logger->stream(95) << "Not time to run first element in run queue yet.\n  Now: " << now
                               << "\n  When: " << i.when() << "\n  Spare time: " << spare << "\n";
        return spare - run_take_margin;
    }
    if (places().holds_back(phase_queue::run, i, preschedule_)) return 60;
    i.remove_from_container();
    if (logger->should_log(90)) logger->stream(90) << "RUN " << i << "\n";
    actor a;
    try {
        a = i.action_handler();
    } catch (...) {
        phase_failed("run", i, a, std::current_exception());
        return 0;
    }
    // Everything the run needs is ready before the wait, so the phase
    // starts right when the wait ends.
    bool const runs = i.is_active() && a && !a.is_disabled();
    kerrow::logger_ptr handler_logger;
    if (runs) handler_logger = get_logger(fetch_handler_settings(i.element()));

    std::int64_t const wait_began = monotonic_now();
    int const readings = sync_->wait_until(*get_timer()->base_timer(), i.when().system());
    st.work_since += monotonic_now() - wait_began;
    moment const start = time();
    if (runs) {
        try {
            kerrow::scoped_logger_context context(handler_logger);
            scoped_item_logger const to_feedback(*line_logger_, i);
            i.status("run");
            held_places::running const in_phase(places(), phase_queue::run, i);
            a.impl().run(i);
        } catch (...) {
            phase_failed("run", i, a, std::current_exception());
        }
    }
    if (statistics_ || logger->should_log(85))
        statistics_records_.push_back(run_statistics_record{i, sleeps_, readings, i.when(), start, time()});
    slow_phase_check("run", start, i, a);
    sleeps_ = 0;
    return 0;
}

bool sequencer_impl::check_post_queue(moment const& now) {
    if (held_places::turn t = places().next(phase_queue::post); t.held) {
        if (!t.ready) return false;
        go_on_in_place("post", phase_queue::post, t.i, t.rest, t.error);
        return true;
    }
    if (post_queue.empty()) return false;
    item i = post_queue.front();
    if (i.when().system() - now.system() > kerrow::timedelta::zero()) return false;
    if (places().holds_back(phase_queue::post, i, preschedule_)) return false;
    i.remove_from_container();
    actor a;
    try {
        a = i.action_handler();
    } catch (...) {
        phase_failed("post", i, a, std::current_exception());
        return true;
    }
    moment const start = time();
    if (i.is_active() && a && !a.is_disabled()) {
        kerrow::logger_ptr logger = engine_logger();
        if (logger->should_log(90)) logger->stream(90) << "POST " << i << "\n";
        try {
            kerrow::scoped_logger_context context(get_logger(fetch_handler_settings(i.element())));
            scoped_item_logger const to_feedback(*line_logger_, i);
            held_places::running const in_phase(places(), phase_queue::post, i);
            a.impl().post(i);
        } catch (...) {
            phase_failed("post", i, a, std::current_exception());
        }
        slow_phase_check("post", start, i, a);
    }
    return true;
}

void sequencer_impl::go_on_in_place(char const* phase, phase_queue q, item const& i,
                                    std::function<void(item const&)> const& rest, std::exception_ptr const& error) {
    actor a;
    try {
        a = i.action_handler();
    } catch (...) {
        phase_failed(phase, i, a, std::current_exception());
        return;
    }
    // As at the phase's start: a handler disabled meanwhile runs nothing.
    if (!a || a.is_disabled()) return;
    if (error) {
        phase_failed(phase, i, a, error);
        return;
    }
    if (!rest) return;
    kerrow::logger_ptr logger = engine_logger();
    if (logger->should_log(90)) logger->stream(90) << "ON   " << phase << " " << i << "\n";
    moment const start = time();
    try {
        kerrow::scoped_logger_context context(get_logger(fetch_handler_settings(i.element())));
        scoped_item_logger const to_feedback(*line_logger_, i);
        held_places::running const in_phase(places(), q, i);
        rest(i);
    } catch (...) {
        phase_failed(phase, i, a, std::current_exception());
    }
    slow_phase_check(phase, start, i, a);
}

bool sequencer_impl::print_statistics() {
    if (statistics_records_.empty()) return false;
    run_statistics_record const& r = statistics_records_.front();
    std::ostringstream line;
    line << "edsp " << r.i << " " << short_duration(r.start.system() - r.when.system()) << " "
         << short_duration(r.end.system() - r.start.system()) << " " << r.sleeps << " " << r.readings << "\n";
    std::clog << line.str();
    statistics_records_.pop_front();
    return true;
}

void sequencer_impl::send_feedback(moment const& now, float /*spare*/) {
    if (engine_logger()->should_log(100)) {
        // The allocator's view of the heap: bytes in use and free.
        struct mallinfo2 m = mallinfo2();
        std::ostringstream line;
        line << "memory: used=" << m.uordblks + m.hblkhd << " (" << m.hblks << "), free=" << m.fordblks << " ("
             << m.ordblks + m.smblks << ")\n";
        std::clog << line.str();
    }
    item shown;
    bool from_run_queue = false;
    if (!run_queue.empty()) {
        shown = run_queue.front();
        from_run_queue = true;
    } else if (!pre_queue().empty()) {
        shown = pre_queue().front();
    } else if (!post_queue.empty()) {
        shown = post_queue.front();
    }
    if (!shown) {
        set_status("idle");
        return;
    }
    if (!shown.is_active()) {
        shown.remove_from_container();
        return;
    }
    double t = kerrow::as_seconds(shown.when().system() - now.system());
    double const p = pre_queue().empty() ? 0.0 : kerrow::as_seconds(pre_queue().front().when().system() - now.system());
    t -= 3600.0 * static_cast<double>(static_cast<long long>(t / 3600.0));
    int const minutes = static_cast<int>(t / 60.0);
    int const secs = static_cast<int>(t - 60.0 * minutes);
    std::ostringstream text;
    if (from_run_queue)
        text << shown;
    else
        text << "(" << shown << ")";
    text << " -" << std::setfill('0') << std::setw(2) << minutes << ":" << std::setw(2) << secs << " ";
    print_short_queue_status_to_stream(text);
    text << ", " << static_cast<long long>(p) << " secs)";
    set_status(text.str());
    std::clog.flush();
}

void sequencer_impl::slow_phase_check(char const* name, moment const& start, item const& i, actor const& a) {
    kerrow::logger_ptr logger = engine_logger();
    if (!a || !logger->should_log(30)) return;
    float const t = seconds(time().system() - start.system());
    if (t >= 0.2f && (logger->should_log(50) || !a.impl().slow_warning_reported() || t >= 0.5f)) {
        std::ostringstream line;
        line << "WARN " << i << " slow " << name << ", " << t << " seconds used.\n";
        std::cerr << line.str();
        a.impl().set_slow_warning_reported(true);
    }
}

void sequencer_impl::very_delayed(item const& i, float time_left) {
    kerrow::logger_ptr logger = engine_logger();
    if (logger->should_log(20)) logger->stream(20) << i << " Very delayed. " << -time_left << " seconds late.\n";
    if (very_delayed_reported_) return;
    very_delayed_reported_ = true;
    report_error("Actions very delayed. Reinitialize recommended.",
                 "One or more actions were not executed due to missing the excution time of the actions.  The "
                 "Tollary may now be in an invalid state.  Reinitializing the sequencer will bring it back into a "
                 "known valid state. This problem is normally caused by external conditions such as loss of CPU, "
                 "I/O or network resources, or by an unusually high workload.");
}

void sequencer_impl::phase_failed(char const* phase, item const& i, actor const& a, std::exception_ptr error) {
    std::string const text = kerrow::error_text(error);
    std::ostringstream what;
    what << phase << " of " << i << " failed: " << text;
    std::string handler;
    if (a && a.impl().configuration()) handler = trevo::treeutil::name(a.impl().configuration());
    if (handler.empty() && i.element()) handler = i.element()->name();
    // The handler is marked failed (its on_fail logic runs), and the item
    // with its sub-items leaves the engine so nothing half prepared runs.
    if (a) a.impl().fail(self(), text);
    // Whoever follows the work (a feedback, a control client's command)
    // learns that it failed, and why.
    declare_failure(i, "Handler failure: " + handler + ": " + text);
    i.deactivate();
    i.status("fail: " + text);
    report_error("Handler failure: " + handler, what.str());
}

std::string sequencer_impl::busy_text(loop_state const& st) const {
    std::ostringstream text;
    text << "busy: " << st.busy << " rounds, " << kerrow::as_seconds(time().system() - st.busy_since) << " sec, ";
    print_short_queue_status_to_stream(text);
    return text.str();
}

} // namespace tollary::schedule
