#pragma once

// The run state of one carousel item: which child plays next, how it is put
// on the engine's timeline, the waits for time windows, the stop at the end
// of the list or when the carousel loops too fast, the bookkeeping when a
// planned child starts, and the reactions to tree changes (set-as-next,
// pause and continue, nested carousels, jumps, inserted and removed
// children).
//
// The carousel plans one child at a time, from the pre phase of its item:
// the child's element (carousel_element) queues the child's own item, a
// marker (a sub-item of the carousel item with a carousel_item_tag) in the
// run queue at the child's start, and the carousel item's return when the
// child is over. The marker's run makes the child the running one.
//
// Threads: everything runs on the engine thread, in the actor's phases and
// in tasks of the engine's main serializer. The tree callbacks (the object
// is a read-only listener of the carousel node and of its children's
// attributes) only post those tasks. No locks of its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "carousel/carousel_element.hpp"
#include "carousel/carousel_settings.hpp"
#include "carousel/child_cursor.hpp"
#include "carousel/loop_guard.hpp"
#include "carousel/planning_walk.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/deprecation_manager.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment.hpp"
#include "trevo/listener.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class carousel_impl : public trevo::read_only_listener, public std::enable_shared_from_this<carousel_impl> {
public:
    // `handler`: the handler entry (minimum_loop_duration); the carousel
    // node is the item's element. Reports "good: " and starts listening.
    carousel_impl(schedule::item carousel_item, trevo::node handler, kerrow::logger_ptr const& handler_logger,
                  kerrow::weak_task_serializer serializer, timer_ptr timer,
                  std::shared_ptr<schedule::deprecation_manager> deprecation);
    ~carousel_impl() override;
    carousel_impl(carousel_impl const&) = delete;
    carousel_impl& operator=(carousel_impl const&) = delete;

    // -- planning ------------------------------------------------------------
    // The pre phase of the carousel item: nothing while the carousel node's
    // marking attribute is "none", else the next child is chosen and
    // planned, at once or in pieces (planning_walk.hpp).
    void start_planning();
    // The child's element when it can be planned at `m` (inside its window,
    // an entry, playable), else null; the next beginning of a child outside
    // its window goes to `walk` when given.
    std::unique_ptr<carousel_element> playable_element(trevo::node const& child, schedule::moment const& m,
                                                       planning_walk* walk) const;
    // The element of a child: with duration or dynamic, null for none.
    std::unique_ptr<carousel_element> make_element(trevo::node const& child) const;

    // -- markers ---------------------------------------------------------------
    void on_marker_run(schedule::item const& marker);
    void forget_marker(schedule::item const& marker);
    void after_marker_run(schedule::item const& marker);

    // -- control ---------------------------------------------------------------
    // Drops the planned children (their items and markers) and plans anew:
    // with force at once, else when the child that runs is over.
    void replan(bool force);
    // Plans at once when the carousel item waits for nothing.
    void kick();
    void deactivate();
    void clear_planned();
    bool is_planned(trevo::node const& n) const;
    bool is_between_planned(trevo::node const& n) const;
    trevo::node previous_accepted_child(trevo::node const& n) const;

    // -- tree changes (tasks) ---------------------------------------------------
    void on_attribute_changed_task(trevo::node const& n, std::string const& name, std::string const& old_value,
                                   std::string const& new_value);
    void on_child_inserted_task(trevo::node const& child);
    void on_child_removed_task(trevo::node const& child);
    bool handle_next_attribute(std::string const& name, std::string const& value);
    void set_as_next(trevo::node const& target, bool force);
    bool handle_pause_attribute(trevo::node const& n, std::string const& name, std::string const& value);
    void pause();
    void pause_nested_carousels(schedule::item const& i);
    bool request_pause();
    void request_continue();
    bool handle_continue_attribute(trevo::node const& n, std::string const& name, std::string const& value);
    void handle_child_attribute(trevo::node const& child, std::string const& name, std::string const& old_value,
                                std::string const& new_value);

    // -- listener --------------------------------------------------------------
    void child_inserted(trevo::node const& parent, trevo::node const& child) override;
    void child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const& sibling) override;
    void child_moved(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                     std::string const& old_entry_name, trevo::node const& old_previous_sibling) override;
    void child_moved_away(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                          std::string const& old_entry_name, trevo::node const& old_previous_sibling) override;
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;

    // -- state -----------------------------------------------------------------
    // Null once deactivated.
    schedule::item const& carousel_item() const noexcept { return carousel_item_; }
    trevo::node carousel_node() const { return settings_->carousel_node(); }
    bool paused() const noexcept { return paused_ != 0; }
    child_cursor const& planning_cursor() const noexcept { return planning_cursor_; }
    child_cursor const& run_cursor() const noexcept { return run_cursor_; }
    carousel_element const* current_element() const noexcept { return current_element_.get(); }
    std::size_t planned_count() const noexcept { return planned_.size(); }
    kerrow::logger_ptr const& logger() const noexcept { return logger_; }
    std::shared_ptr<carousel_settings> const& settings() const noexcept { return settings_; }
    // The marking attribute A and the feedback attribute F for the item.
    std::string feed_attribute() const;

private:
    struct planned_child {
        schedule::item marker;
        schedule::item child; // the marker itself for an end marker
        schedule::moment at;
        // A dynamic child's completion, cancelled when the child is dropped.
        std::weak_ptr<schedule_next_element_dynamic_callback> completion;
    };

    // The planning's steps (planning_walk.cpp): whether the pre plans at
    // all; the walk (re)started from the planning cursor; up to `steps`
    // children asked, true once it stopped; one piece; the choice planned.
    bool planning_wanted() const;
    void begin_walk(planning_walk& w);
    bool walk_on(planning_walk& w, std::size_t steps) const;
    // A back step asked by a continue (`backstep_pending_`): up to `steps`
    // children asked for the next that can play after the one that
    // played, true once found or none; then its back step is recorded on
    // the planning cursor and the walk begins again from there.
    bool seek_on(planning_walk& w, std::size_t steps) const;
    void finish_seek(planning_walk& w);    bool plan_piece(planning_walk& w, kerrow::piece& p);
    void finish_planning(planning_walk& w);
    // A planning in pieces under way gives up: what it planned for went.
    void cancel_walk();
    bool planning_under_way() const;
    void schedule_element(std::unique_ptr<carousel_element> element, schedule::moment const& m,
                          bool set_as_next_pending);
    void add_planned(schedule::item const& marker, schedule::item const& child);
    void wait_for_next_beginning(std::optional<std::int64_t> const& next_beginning);
    void check_loop(trevo::node const& child);
    // The carousel item while it is set and active (the engine may have
    // ended it), else null.
    schedule::item live_item() const;
    // The carousel item into the pre queue at `m`, unless it has ended;
    // an awaited dynamic child no longer brings it back.
    void requeue(schedule::moment const& m);
    bool awaiting_dynamic_end() const;
    void cancel_awaited();
    node_predicate testing_predicate();
    void post_task(std::string const& name, kerrow::task_function task);
    void post_removed(trevo::node const& child);
    void stop_listening();

    schedule::item carousel_item_;
    std::shared_ptr<carousel_settings> settings_;
    kerrow::logger_ptr logger_;
    std::int32_t paused_ = 1;
    std::weak_ptr<carousel_impl> paused_nested_;
    schedule::moment last_run_moment_;
    trevo::node on_air_child_;
    std::unique_ptr<carousel_element> current_element_;
    std::vector<planned_child> planned_;
    child_cursor planning_cursor_;
    child_cursor run_cursor_;
    loop_guard loop_guard_;
    kerrow::weak_task_serializer serializer_;
    timer_ptr timer_;
    std::shared_ptr<schedule::deprecation_manager> deprecation_;
    // The completion of the dynamic child planned last.
    std::weak_ptr<schedule_next_element_dynamic_callback> awaited_;
    trevo::node listened_;
    // The planning in pieces under way (its chain owns it).
    std::weak_ptr<planning_walk> walk_;
    // A continue asked to step back from the child that played (the run
    // cursor's): the next planning steps back first (finish_seek).
    bool backstep_pending_ = false;
};

// The handler data by which the carousel actor and the carousel's markers
// share one run state: on the carousel item, and on every marker (an end
// marker ends the carousel when it runs).
class carousel_item_tag : public kerrow::body {
public:
    explicit carousel_item_tag(std::shared_ptr<carousel_impl> carousel);

    // The carousel item's pre phase.
    void plan();
    // A marker's run phase.
    void run(schedule::item const& marker);
    void mark_end() noexcept { end_ = true; }
    bool is_end() const noexcept { return end_; }
    std::shared_ptr<carousel_impl> const& carousel() const noexcept { return carousel_; }

private:
    std::shared_ptr<carousel_impl> carousel_;
    bool end_ = false;
};

} // namespace tollary::plugin
