#pragma once

// The schedule player: each element becomes an engine item, started at
// once below the player's own item, one element after the other. An
// element with a `duration` has finished when that span has passed
// (measured by a timed "callback" element run by the callback handler);
// one without has finished when the engine releases its item, that is
// when it and everything it started have run out. Engine thread only.

#include <list>
#include <memory>
#include <string>

#include "callpack/callpack.hpp"
#include "itemdriver/elements_player.hpp"
#include "kerrow/core/body.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class elements_player_schedule;

// Told when an element item is released.
class item_collapse_listener {
public:
    virtual ~item_collapse_listener();
    virtual void item_collapsed() = 0;
};

// Reports its element done to the player when the element's item goes,
// unless the element was cleared meanwhile.
class elements_player_item_collapse_listener : public item_collapse_listener {
public:
    explicit elements_player_item_collapse_listener(std::weak_ptr<elements_player_schedule> player);
    void item_collapsed() override;
    void set_element(trevo::node const& n) { element_ = n; }
    void clear_element() { element_ = trevo::node(); }

private:
    std::weak_ptr<elements_player_schedule> player_;
    trevo::node element_;
};

// The actor data of an element item without duration: its release (with
// the item) calls the listener.
class item_collapse_actor_data : public kerrow::body {
public:
    explicit item_collapse_actor_data(std::weak_ptr<item_collapse_listener> listener)
        : listener_(std::move(listener)) {}
    ~item_collapse_actor_data() override;

private:
    std::weak_ptr<item_collapse_listener> listener_;
};

// The actor data of the end-of-duration callback item.
class schedule_callback_data : public callpack {
public:
    schedule_callback_data(std::weak_ptr<elements_player_schedule> player, trevo::node element)
        : player_(std::move(player)), element_(std::move(element)) {}
    // The element is done and the next one starts; nothing once the player
    // is gone.
    void call() override;

private:
    std::weak_ptr<elements_player_schedule> player_;
    trevo::node element_;
};

class elements_player_schedule : public elements_player,
                                 public std::enable_shared_from_this<elements_player_schedule> {
public:
    // The base's arguments plus the itemdriver's item, below which the
    // player's own item is made.
    elements_player_schedule(schedule::sequencer const& engine, request_more_function request_more,
                             node_function on_enter, node_function on_done, node_function on_dropped,
                             trevo::node settings, schedule::item const& owner, kerrow::logger_ptr logger);
    ~elements_player_schedule() override;

protected:
    // Queues the element (first in, first out) and plays it at once when
    // idle; the key is the element's tree path.
    std::string play_element(trevo::node const& n) override;
    void drop_queued_elements() override {}
    // No end callback, no queue, the element items deactivated.
    void stop_playing() override;

private:
    friend class schedule_callback_data;
    friend class elements_player_item_collapse_listener;

    // Starts the next queued element, or asks for more when none is left.
    void play_next();
    // 25 unless the settings' `fps` reads as a finite number above 0.
    double frame_rate() const;

    schedule::weak_sequencer sequencer_;
    std::shared_ptr<elements_player_item_collapse_listener> collapse_listener_;
    schedule::item callback_item_;
    schedule::item player_item_;
    std::list<trevo::node> queue_;
    bool busy_ = false;
};

} // namespace tollary::plugin
