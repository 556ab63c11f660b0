#pragma once

// The interface of an itemdriver's players. The play loop hands each
// element it takes from its iterator to add_element; a player decides when
// and how the element plays and reports back through four callbacks: more
// elements wanted, an element started, an element finished, an element
// given back unplayed. Custom actions never reach a variant: the shared
// part routes them to the custom actions manager. Engine thread only; the
// callbacks run synchronously inside the calls.

#include <functional>
#include <memory>
#include <string>

#include "itemdriver/custom_actions_manager.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// The attribute `custom_action` is exactly "yes".
bool is_custom_action(trevo::node const& n);
// The attribute `await_action_done` is exactly "yes": the next element is
// requested only after the action has run.
bool awaits_action_done(trevo::node const& n);

class elements_player {
public:
    using request_more_function = std::function<void()>;
    using node_function = std::function<void(trevo::node const&)>;
    using done_function = std::function<void(trevo::node const&, std::string const& key)>;

    // None of the callbacks may be empty. `settings` is the player's
    // settings element (the first child of the handler's `player`).
    elements_player(schedule::sequencer const& engine, request_more_function request_more, node_function on_enter,
                    node_function on_done, node_function on_dropped, trevo::node settings,
                    kerrow::logger_ptr logger);
    virtual ~elements_player();
    elements_player(elements_player const&) = delete;
    elements_player& operator=(elements_player const&) = delete;

    // Back to the state of a new player: the manager's reset, then
    // stop_playing.
    virtual void stop();

    // A custom action goes to the manager; any other element to the
    // variant's play_element, whose key then becomes the prior element of
    // the custom actions that follow. A custom action refused on arrival is
    // given back through on_dropped.
    void add_element(trevo::node const& n);
    // The element is the iterator's next one: what the variant holds ahead
    // of it is dropped (nothing for a custom action).
    void set_as_next(trevo::node const& n);
    bool skips_custom_actions() const;
    // The variants report a finished element here (through done_callback):
    // on_done first, then the custom actions waiting for it.
    void element_done(trevo::node const& n, std::string const& key);

protected:
    // Takes the element; returns the key by which it will be reported done.
    virtual std::string play_element(trevo::node const& n) = 0;
    virtual void drop_queued_elements() = 0;
    virtual void stop_playing() = 0;

    request_more_function request_more;
    node_function on_enter;
    done_function done_callback;
    node_function on_dropped;
    trevo::node settings;
    kerrow::logger_ptr logger;
    node_function on_done;
    custom_actions_manager custom_actions;
};

} // namespace tollary::plugin
