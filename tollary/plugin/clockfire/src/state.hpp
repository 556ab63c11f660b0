#pragma once

#include <memory>
#include <string>
#include <unordered_set>

#include "entries.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/body.hpp"
#include "kerrow/core/disposable.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment_timer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::clockfire {

// The component name under which a run's state hangs on its element.
inline constexpr char const state_component[] = "clockfire_state";

// The state of one run of a clockfire element, attached to the element as
// its component "clockfire_state". A run is running (not paused) or paused
// at one child; the pause ends when planning passes it or the state goes.
class clockfire_state : public kerrow::body, public std::enable_shared_from_this<clockfire_state> {
public:
    clockfire_state(schedule::item scheduling_item, trevo::node settings, kerrow::weak_task_serializer serializer,
                    std::shared_ptr<schedule::moment_timer const> timer, entry_set_ptr entries,
                    kerrow::logger_ptr logger);
    // Clears the pause.
    ~clockfire_state() override;

    // The state attached to the element, or null.
    static clockfire_state* of(trevo::node const& element);

    // -- searches in time order --------------------------------------------
    position begin() const { return by_time(*entries_).begin(); }
    position end() const { return by_time(*entries_).end(); }
    position lower_bound(kerrow::time t) const { return by_time(*entries_).lower_bound(t); }
    position upper_bound(kerrow::time t) const { return by_time(*entries_).upper_bound(t); }
    // From the lower bound of t, the first entry that pauses; end() when none.
    position pause_search(kerrow::time t) const;
    // While paused, the first entry after the paused time; else end().
    position upcoming() const;

    // -- planning ------------------------------------------------------------
    // (schedule_from_in_pieces of planning.hpp plans the entries.)
    void pause_at(trevo::node const& n);
    void clear_pause();
    bool is_paused() const noexcept { return static_cast<bool>(paused_node_); }

    // -- running over time ---------------------------------------------------
    // From the upcoming entry's begin time on, the paused child's
    // `running_over_time` shows how far the run has gone past it.
    void start_running_over_time_updates();
    void stop_running_over_time_updates();

    // -- planning in pieces ----------------------------------------------------
    // While a start reads the children, the listener keeps the entries
    // without planning any.
    bool collecting() const noexcept { return collecting_; }
    void collecting(bool on) noexcept { collecting_ = on; }
    // The entries a planning in pieces has still to plan: one the listener
    // takes in hand (removed, re-timed) leaves them, so it is planned once.
    void mark_unplanned(trevo::node const& n) { unplanned_.insert(n.get()); }
    // True (and no longer unplanned) when it was still to plan.
    bool take_unplanned(trevo::node const& n) { return unplanned_.erase(n.get()) > 0; }

    // -- access ----------------------------------------------------------------
    trevo::node const& paused_node() const noexcept { return paused_node_; }
    kerrow::time paused_time() const noexcept { return paused_time_; }
    schedule::item const& scheduling_item() const noexcept { return scheduling_item_; }
    trevo::node element() const { return scheduling_item_.element(); }
    entry_set& entries() const noexcept { return *entries_; }
    trevo::node const& settings() const noexcept { return settings_; }
    kerrow::time now() const { return timer_->now().system(); }

private:
    trevo::node paused_node_;
    kerrow::time paused_time_;
    schedule::item scheduling_item_;
    std::shared_ptr<kerrow::scoped_dispose> running_over_time_;
    trevo::node settings_;
    kerrow::weak_task_serializer serializer_;
    std::shared_ptr<schedule::moment_timer const> timer_;
    entry_set_ptr entries_;
    kerrow::logger_ptr logger_;
    bool collecting_ = false;
    std::unordered_set<trevo::node_impl const*> unplanned_; // held by the planning's list
};

// Plans the child as a sub-item of `parent` at its begin time, unless that
// has passed; a child whose begin time no longer reads is logged.
void schedule_child(schedule::item const& parent, trevo::node const& child, kerrow::time now,
                    kerrow::logger_ptr const& logger);

} // namespace tollary::plugin::clockfire
