#pragma once

// Command receivers count the operator commands sent to the entries and
// groups of a playlist ("take_count", "continue_count"), mark the entry
// taken last in the playlist's "last_taken_element" and keep the profile's
// live-update cursor (<profile>/continuous_live_update/<channel>) pointing
// at it.

#include <memory>
#include <stdexcept>
#include <string>

#include "cuecard/attribute_setter.hpp"
#include "kerrow/core/body.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::cuecard {

// An item lacks "profile" or "channel", which the cursor needs.
class context_variable_missing_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The body "command_receiver" on an entry or group node.
class command_receiver : public kerrow::body {
public:
    // Writes "0" to both counters on the entry node.
    command_receiver(trevo::node const& playlist, trevo::node const& entry);
    ~command_receiver() override;

    // Counts the item's "command" ("take", "continue", "out") and moves the
    // cursor; context_variable_missing_error after counting when the item
    // lacks "profile" or "channel".
    void notify(schedule::item const& i);
    // Both counters back to "0".
    void clear();
    trevo::node entry() const { return entry_node_.try_lock(); }

private:
    class counter {
    public:
        counter(std::string name, attribute_setter& setter);
        void increment();
        void reset();

    private:
        std::string name_;
        attribute_setter* setter_;
        std::int32_t count_ = 0;
    };

    trevo::weak_node playlist_node_;
    trevo::weak_node entry_node_;
    std::unique_ptr<attribute_setter> setter_;
    counter take_count_;
    counter continue_count_;
};

// Replaces any receiver on the entry node by a new one for the playlist.
void attach_command_receiver(trevo::node playlist, trevo::node entry);
// Removes the receiver; its counters' attributes are cleared at once.
void detach_command_receiver(trevo::node entry);
// Lets the receiver responsible for the item count its command.
void notify_command_receiver(schedule::item const& i);
void clear_count(trevo::node n);
void clear_playlist_last_taken_element(trevo::node playlist);
// The node whose receiver counts the item's commands, or the null node.
trevo::node find_top_command_receiver_node(schedule::item i);
// For a "take": the existing cursor node of the item's profile and
// channel, or the null node; for other commands the null node.
trevo::node get_live_update_cursor_node(schedule::item i);

} // namespace tollary::cuecard
