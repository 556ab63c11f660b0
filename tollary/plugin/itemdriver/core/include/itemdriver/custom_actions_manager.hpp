#pragma once

// Custom actions: elements whose `custom_action` is "yes" are not played
// by a player but run as tree logic once the element handed to the player
// before them (their prior element) has finished. Every player owns one
// manager; the manager reports each outcome through the feedback, which
// the player turns into its callbacks. Engine thread only.

#include <memory>
#include <string>

#include "kerrow/log/logger.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// What becomes of a custom action. Held through shared pointers to the
// implementing class, which destroy it; there is no virtual destructor.
class custom_action_execution_feedback {
public:
    // The action was scheduled now.
    virtual void executed(trevo::node const& action, bool request_next) = 0;
    // The action scheduled by `executed` has run: its item and everything
    // it started have run out. Not called for runs that end after a reset.
    virtual void ran(trevo::node const& action) = 0;
    // The action at `path` will not run, for `reason`.
    virtual void not_executed(std::string const& path, std::string const& reason, bool request_next) = 0;
    // The action waits for its prior element.
    virtual void queued(bool request_next) = 0;

protected:
    ~custom_action_execution_feedback() = default;
};

class custom_actions_manager_impl;

// Handle of one manager; copies share it.
class custom_actions_manager {
public:
    custom_actions_manager(schedule::weak_sequencer engine, std::shared_ptr<custom_action_execution_feedback> feedback,
                           kerrow::logger_ptr logger);

    // Runs the action now when its prior element has finished, else queues
    // it. False when it is refused on arrival ("No prior element was
    // queued", "Looped add action for the same prior element"): it will
    // never run, and the caller may give back what it planned for it.
    bool add_custom_action(trevo::node const& action, bool await_action_done);
    // The key of the normal element just handed to the player.
    void set_prior_element(std::string const& key);
    // The player reports the element of that key finished: the actions
    // waiting for it run (those for earlier keys are skipped).
    void element_done(std::string const& key);
    // Back to the state of a new manager.
    void reset();
    // True after construction, reset and a detected loop, until the next
    // set_prior_element: the play loop must not take a custom action next.
    bool skips_custom_actions() const;

private:
    std::shared_ptr<custom_actions_manager_impl> impl_;
};

} // namespace tollary::plugin
