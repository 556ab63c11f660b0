#pragma once

// Everything an itemdriver knows while it runs: its settings, the "top
// iterator" over the first child of the itemdriver element (the top node),
// the player that plays what the iterator offers, the optional beancounter,
// the filters that pick elements and the listener on the itemdriver
// element's children. It lives as the component "itemdriver_state" of the
// handler entry, made by the itemdriver actor at the first item that is no
// command.
//
// Engine thread, except the two child callbacks, which run inside the
// tree's change notification on the changing thread (under the document
// lock): child_inserted only posts a task, child_removed drops the
// iterator at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "callpack/callpack.hpp"
#include "itemdriver/elements_beancounter.hpp"
#include "itemdriver/elements_player.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/iterator_monitor.hpp"
#include "sequencer/node_filter.hpp"
#include "sequencer/node_iterator.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"
#include "trevo/trevo_monitor.hpp"

namespace tollary::plugin {

class changes_below;

// The pieces of the play's walk to the next element (steps: the children
// the top iterator looks at); tests shrink them.
inline kerrow::piece_sizes itemdriver_play_pieces;

// The actor data of the timed "callback" elements of the play loop: calls
// its target while the target still exists.
class itemdriver_state_callpack : public callpack {
public:
    explicit itemdriver_state_callpack(std::weak_ptr<std::function<void()>> target) : target_(std::move(target)) {}
    void call() override;

private:
    std::weak_ptr<std::function<void()>> target_;
};

class itemdriver_state : public kerrow::body {
public:
    // The key of the component on the handler entry.
    static char const* const component_key;

    // Reads the settings below `handler` (for `creator`) and builds player,
    // beancounter, filters and top iterator. std::logic_error "missing
    // player configuration", "incomplete player configuration",
    // "incomplete beancounter configuration" or the beancounter's own.
    itemdriver_state(schedule::sequencer const& engine, schedule::item const& creator, trevo::node const& handler,
                     kerrow::logger_ptr logger);
    ~itemdriver_state() override;

    // The actor goes: player and beancounter are let go first.
    void drop_player_and_beancounter();

    // -- commands -----------------------------------------------------------
    void start();
    // Stops the player and applies the resume behaviour.
    void stop();
    // `path` is relative to the elements root.
    void set_as_next(std::string const& path);

    // -- the play loop --------------------------------------------------------
    // Hands the next element the iterator offers to the player, or waits.
    // The iterator's walk goes in pieces on the engine's loop (the first
    // within the call); a play asked for meanwhile is that walk's, a stop
    // or the iterator's end ends it with nothing played.
    void play();

    // -- the itemdriver element's children --------------------------------------
    void child_inserted(trevo::node const& n);
    void new_top_child(trevo::node const& n);
    void child_removed(trevo::node const& n);

private:
    // Player callbacks.
    void player_requests_more();
    void now_playing(trevo::node const& n);
    void element_ran_forwarder(trevo::node const& n);
    void element_dropped_forwarder(trevo::node const& n);
    // How its walks go in pieces on the engine's loop (the sizes
    // itemdriver_play_pieces, under the document's piece lock, owned by
    // this state), `what` naming the walk.
    kerrow::pieces_of pieces_of(char const* what) const;
    // One piece of the walk `walk`: true when it is over.
    bool walk_piece(std::uint64_t walk, kerrow::piece& p);
    // The walk found nothing: an endless iterator is watched, its next
    // moment to try worked out in pieces (monitor_piece).
    void nothing_to_play();
    bool monitor_piece(std::uint64_t walk, schedule::node_iterator_impl const* walked,
                       schedule::iterator_monitor const& monitor, changes_below const& heard, kerrow::piece& p);
    // The iterator may offer something new.
    void iterator_monitor_callback();
    void possibly_new_elements_callback();
    // After a stop with "continue": the element that entered last comes
    // next again. Where it is gone, the iterator walks on to the first
    // element it takes back, in pieces (continue_piece); a stop, a set as
    // next or the top node's change meanwhile ends that walk, a start
    // meanwhile plays once it is over.
    void set_continue_position();
    bool continue_piece(std::uint64_t walk, schedule::node_iterator_impl const* walked,
                        std::set<trevo::node>& tried, kerrow::piece& p);
    // The iterator reset and set to current_element_.
    void place_continue_position();
    // Schedules the hook `name` of the handler entry for the element path;
    // false when the engine is gone.
    bool run_hook(char const* name, std::string const& element_path);
    // A callable that runs the member `f` on this state while it exists.
    template <class F>
    auto bound(F f) {
        std::weak_ptr<itemdriver_state*> const weak = self_;
        return [weak, f](auto&&... args) {
            if (std::shared_ptr<itemdriver_state*> const self = weak.lock()) ((*self)->*f)(args...);
        };
    }

    std::string elements_root_;
    std::string current_element_;
    schedule::node_iterator top_iterator_;
    schedule::item item_;
    schedule::node_filter filter_;
    schedule::node_filter no_custom_action_filter_;
    std::shared_ptr<elements_player> player_;
    std::shared_ptr<elements_beancounter> beancounter_;
    kerrow::logger_ptr logger_;
    schedule::weak_sequencer engine_;
    trevo::node handler_;
    trevo::trevo_monitor monitor_;
    schedule::iterator_monitor iterator_monitor_;
    std::int32_t resume_behavior_ = 0; // 0 restart, 1 continue
    std::int32_t stopped_ = 1;
    bool waiting_ = true;
    // The walk under way (its number), if any.
    std::uint64_t walk_ = 0;
    bool walking_ = false;
    // The walk to the continue position is under way.
    bool positioning_ = false;
    std::shared_ptr<std::function<void()>> pending_callback_;
    // Callbacks handed out hold this weakly; it goes first.
    std::shared_ptr<itemdriver_state*> self_;
};

// Uses a node when its `custom_action` is not exactly "yes".
class is_not_custom_action_filter : public schedule::node_filter_impl {
public:
    bool use_node(schedule::item i, trevo::node n, schedule::moment m) override;
};

} // namespace tollary::plugin
