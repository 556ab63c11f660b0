#pragma once

// Deals channels to the items of a playlist so that neighbours alternate.
// Items that are cued or playing keep their channel, an override or a
// preference fixes one; the walk starts at the cursor, forwards from it and
// backwards before it, and a second pass moves non-fixed items off a
// channel their neighbour shares (three channels or more).
//
// The table only reads the item nodes; the handler writes the results back.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// An index into the channel list.
using channel_position = std::uint64_t;
inline constexpr channel_position no_position = std::numeric_limits<channel_position>::max();

struct allocation_entry {
    trevo::node item;
    // Before allocation the item's channel attribute, after it the channel dealt.
    std::string assigned_channel;
    std::string channel_attribute;
    channel_position position = no_position;
    bool fixed = false;
    std::string fixed_channel;
    channel_position fixed_position = no_position;
};

class allocation_table {
public:
    // `logger`: the table logs on its sub-logger "args" (null: silent).
    allocation_table(std::vector<std::string> channels, std::string channel_attribute,
                     kerrow::logger_ptr const& logger);

    void add_entry(trevo::node const& item);
    // An entry index, or no_position.
    void set_cursor(channel_position index) noexcept { cursor_ = index; }
    channel_position cursor() const noexcept { return cursor_; }

    std::size_t size() const noexcept { return entries_.size(); }
    allocation_entry const& entry(std::size_t i) const { return entries_.at(i); }
    std::vector<std::string> const& channels() const noexcept { return channels_; }

    // Deals the channels and repairs conflicts, printing the table at
    // level 95 before, between and after. Nothing for an empty table.
    void allocate();
    // The repair pass alone (allocate runs it): a non-fixed entry that
    // shares its neighbour's channel moves to the next channel that neither
    // neighbour has. Nothing with fewer than three channels.
    void resolve_conflicts();

private:
    channel_position find_position(std::string const& channel) const;
    channel_position start_position(std::size_t cursor) const;
    void take(allocation_entry& e, channel_position p);
    void take_fixed(allocation_entry& e);
    void print_table(std::string const& title) const;
    void log(int level, std::string const& text) const;

    std::vector<std::string> channels_;
    std::string channel_attribute_;
    std::vector<allocation_entry> entries_;
    channel_position cursor_ = no_position;
    kerrow::logger_ptr logger_;
};

} // namespace tollary::plugin
