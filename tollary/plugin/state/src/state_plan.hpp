#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment.hpp"
#include "sequencer/moment_timer.hpp"
#include "state_values.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// One next state, with the state item whose first run planned it.
struct planned_state {
    state_values values;
    schedule::item planning_item;
    double custom_duration = 0; // seconds; 0 for none
};

// The plan of one state node, kept on it as the component "state_plan" and
// shared by every state element that leads to that node. It enters the
// planned states one after the other, each when the transition logic of
// the one before has had its time.
class state_plan : public kerrow::body, public std::enable_shared_from_this<state_plan> {
public:
    // The plan of the state node, with the entry `current` found below it
    // or appended to it.
    static std::shared_ptr<state_plan> create(trevo::node const& state_node,
                                              kerrow::logger_ptr const& handler_logger,
                                              std::shared_ptr<schedule::moment_timer const> timer);

    // The first run of a state item: the element's plan replaces the
    // planned states (or is refused, for "suggest"; "reset" sets the state
    // at once).
    void plan(schedule::item const& i);
    // Every run of a state item: enters the next planned state unless the
    // plan is busy.
    void check(schedule::item const& i);
    // Queues the planning item of the next planned state at busy_until.
    void advance();

private:
    state_plan(trevo::node const& state_node, kerrow::logger_ptr const& handler_logger,
               std::shared_ptr<schedule::moment_timer const> timer);

    struct transition_context {
        trevo::node root;
        schedule::item item;
        double total = 0;
        double offset = 0;
    };

    void reset(schedule::item const& i);
    std::deque<planned_state> build_plan(schedule::item const& i, std::string const& plan_kind);
    void parse_values(std::deque<planned_state>& list, state_values const& base, schedule::item const& i) const;
    bool is_busy(schedule::item const& i) const;
    void set_busy_until(schedule::item const& i, double seconds);
    void drop_inactive();
    double transition_duration(state_values const& old_state, planned_state const& next);
    void schedule_transition_logic(transition_context& t, state_values const& old_state,
                                   planned_state const& next) const;
    void dump() const;

    trevo::node current_;
    kerrow::logger_ptr logger_;
    std::shared_ptr<schedule::moment_timer const> timer_;
    schedule::weak_item running_item_;
    schedule::moment busy_until_;
    std::deque<planned_state> planned_;
    bool force_flag_ = false;
    std::shared_ptr<std::function<void()>> advance_callback_;
};

// The actor data of a state item after its first run: when the item is let
// go, the plan (if it is still there) moves on.
class planning_state : public kerrow::body {
public:
    explicit planning_state(std::weak_ptr<std::function<void()>> callback) : callback_(std::move(callback)) {}
    ~planning_state() override;

private:
    std::weak_ptr<std::function<void()>> callback_;
};

} // namespace tollary::plugin
