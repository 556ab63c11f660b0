#include "planning.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "clockfire.hpp"
#include "log.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/relations.hpp"

namespace tollary::plugin::clockfire {

kerrow::piece_sizes planning_pieces{};

namespace {

using trevo::treeutil::path;

// The entries to plan, in time order, as they were when the planning
// began; each planned in its turn if it is still to plan then.
struct planning_list {
    std::vector<std::pair<trevo::node, kerrow::time>> entries;
    std::size_t next = 0;
    kerrow::time now;

    // From p up to the first pause from now and every entry of its time:
    // the pause is set (or ended) first, so that the listener meanwhile
    // plans by it. False when there is nothing to plan.
    bool begin(clockfire_state& s, position p, kerrow::time at, kerrow::logger_ptr const& logger) {
        now = at;
        if (p == s.end()) {
            s.clear_pause();
            log_at(logger, 30, "Nothing to schedule for: ", path(s.element()), " because ",
                   s.entries().empty() ? "there is no valid children." : "begin_at(s) of all children have passed.");
            return false;
        }
        log_at(logger, 50, "Started scheduling clockfire children from: ", path(p->get_node()));
        position const pause = s.pause_search(now);
        bool const pausing = pause != s.end();
        kerrow::time const pause_time = pausing ? pause->get_begin_at() : kerrow::time();
        for (position it = p; it != s.end() && !(pausing && pause_time < it->get_begin_at()); ++it) {
            entries.emplace_back(it->get_node(), it->get_begin_at());
            s.mark_unplanned(it->get_node());
        }
        if (pausing) {
            s.pause_at(pause->get_node());
            s.start_running_over_time_updates();
        } else {
            s.clear_pause();
        }
        return true;
    }

    // Plans the next entry; true once none is left.
    bool step(clockfire_state& s, kerrow::logger_ptr const& logger) {
        if (next == entries.size()) return true;
        // Each handle goes with its step (a child removed meanwhile may be
        // held by this list alone).
        auto const [node, t] = std::move(entries[next++]);
        // A pause that the listener moved earlier meanwhile holds back what
        // lies after it.
        if (s.take_unplanned(node) && !(s.is_paused() && s.paused_time() < t))
            schedule_child(s.scheduling_item(), node, now, logger);
        return next == entries.size();
    }
};

// What a start (or a planning) does after its first instant.
struct start_work {
    std::weak_ptr<clockfire_state> state;
    trevo::node element;
    schedule::weak_sequencer engine;
    kerrow::logger_ptr logger;
    kerrow::time now;
    schedule::phase_end end;

    // The earlier run's entries planned from now on, withdrawn first.
    std::shared_ptr<clockfire_state> earlier;
    position withdraw_at{};
    // The children as they were at the start, read next.
    std::vector<trevo::node> children;
    std::size_t next_child = 0;
    bool reading = false;
    bool planning = false;
    planning_list plan;

    bool step(clockfire_state& s) {
        if (earlier) {
            if (withdraw_at == earlier->end()) {
                earlier.reset();
                return false;
            }
            if (schedule::sequencer const e = engine.lock())
                e.deactivate_subitems(withdraw_at->get_node(), earlier->scheduling_item());
            ++withdraw_at;
            return false;
        }
        if (reading) {
            if (next_child < children.size()) {
                trevo::node const c = std::move(children[next_child++]);
                // One gone meanwhile is passed over; one the listener took
                // in meanwhile is there already.
                if (c->parent() == element.get() && !by_identity(s.entries()).count(c) &&
                    is_valid_entry(c, s.settings(), s.scheduling_item()))
                    s.entries().insert(clockfire_entry(c));
                return false;
            }
            reading = false;
            s.collecting(false);
            if (!plan.begin(s, s.lower_bound(now), now, logger)) return true;
            planning = true;
            return false;
        }
        return !planning || plan.step(s, logger);
    }
};

void check_target(start_work const& w, clockfire_state const& s) {
    if (clockfire_state::of(w.element) != &s) throw std::runtime_error("the run was ended");
    if (!trevo::treeutil::is_in_main_document(w.element)) throw std::runtime_error("the element left the document");
}

void run(schedule::sequencer const& engine, std::shared_ptr<clockfire_state> const& state,
         std::shared_ptr<start_work> w) {
    schedule::phase_end const end = w->end;
    kerrow::pieces_of how{.what = "clockfire planning of " + path(w->element),
                          .sizes = &planning_pieces,
                          .hold = trevo::piece_lock(w->element->get_document()),
                          .owner = kerrow::owned_by(std::weak_ptr<clockfire_state>(state)),
                          .logger = w->logger};
    kerrow::run_in_pieces(
        engine.asio(), std::move(how),
        [w = std::move(w)](kerrow::piece& p) {
            std::shared_ptr<clockfire_state> const s = w->state.lock();
            if (!s) return true;
            check_target(*w, *s);
            std::size_t const look = std::max<std::size_t>(1, p.sizes().steps_per_look);
            for (std::size_t n = 1;; ++n) {
                if (w->step(*s)) return true;
                if (n % look == 0 && p.time_up()) return false;
            }
        },
        [end](std::exception_ptr const& error) { end(error); });
}

std::shared_ptr<start_work> make_work(schedule::sequencer const& engine, std::shared_ptr<clockfire_state> const& state,
                                      kerrow::time now, kerrow::logger_ptr const& logger, schedule::phase_end end) {
    auto w = std::make_shared<start_work>();
    w->state = state;
    w->element = state->element();
    w->engine = engine.get_weak_reference();
    w->logger = logger;
    w->now = now;
    w->end = std::move(end);
    return w;
}

} // namespace

void plan_in_pieces(schedule::sequencer const& engine, std::shared_ptr<clockfire_state> const& state,
                    std::shared_ptr<clockfire_state> earlier, kerrow::time now, kerrow::logger_ptr const& logger,
                    schedule::phase_end end) {
    auto w = make_work(engine, state, now, logger, std::move(end));
    if (earlier) {
        w->withdraw_at = earlier->lower_bound(now);
        w->earlier = std::move(earlier);
    }
    for (trevo::node c = w->element->first_child(); c; c = c->next_sibling()) w->children.push_back(c);
    w->reading = true;
    state->collecting(true);
    run(engine, state, std::move(w));
}

void schedule_from_in_pieces(schedule::sequencer const& engine, std::shared_ptr<clockfire_state> const& state,
                             position p, kerrow::time now, kerrow::logger_ptr const& logger, schedule::phase_end end) {
    auto w = make_work(engine, state, now, logger, std::move(end));
    if (!w->plan.begin(*state, p, now, logger)) return;
    w->planning = true;
    run(engine, state, std::move(w));
}

} // namespace tollary::plugin::clockfire
