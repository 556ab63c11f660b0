#pragma once

// One run of the channel allocation: the item's arguments resolved to the
// playlist, the profile, the cursor and the profile's channels, and the
// walk that fills an allocation table from the playlist and writes the
// dealt channels back.

#include <string>
#include <utility>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "lanepicker/allocation_table.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class allocation_context {
public:
    // Reads `playlist`, `profile`, `cursor`, `channel_type` and
    // `channel_attribute` of the item; problems are logged on the sub-logger
    // "args" of `logger` and leave the context without channels.
    allocation_context(schedule::item const& i, kerrow::logger_ptr const& logger);

    trevo::node const& playlist() const noexcept { return playlist_; }
    trevo::node const& profile() const noexcept { return profile_; }
    trevo::node const& cursor() const noexcept { return cursor_; }
    std::vector<std::string> const& channels() const noexcept { return channels_; }
    // The handler entries the legacy channel list looked up from the
    // profile (null where the path named none), with their paths.
    std::vector<std::pair<trevo::node, std::string>> const& channel_handlers() const noexcept {
        return channel_handlers_;
    }
    std::string const& channel_attribute() const noexcept { return channel_attribute_; }
    std::string const& channel_type() const noexcept { return channel_type_; }
    kerrow::logger_ptr const& logger() const noexcept { return logger_; }

    void build_channel_list();
    // The profile's channels and the cursor read again from the tree as it
    // is now (the item's arguments as they were): for a reading that starts
    // again.
    void read_tree_again();
    trevo::node resolve_cursor(std::string const& text);
    // The item at or after the cursor; the "elements" node when none follows.
    trevo::node find_cursor_item() const;
    // The playlist's `elements`, where its items are.
    trevo::node elements() const;
    // Writes the dealt channels back into the table's items, and what
    // follows from them, where they change.
    void write_back(allocation_table const& table) const;

private:
    void log(int level, std::string const& text) const;

    trevo::node playlist_, profile_, cursor_;
    kerrow::logger_ptr logger_;
    std::vector<std::string> channels_;
    std::vector<std::pair<trevo::node, std::string>> channel_handlers_;
    std::string cursor_text_;
    std::string channel_attribute_;
    std::string channel_type_;
};

} // namespace tollary::plugin
