#pragma once

// What the clip commands need of a scheduled video item: its clip
// reference, clip path, command text, marks and its start on a
// frame-accurate timecode clock. Read only.

#include <optional>
#include <string>

#include "element_library/asset_entry.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "timecode/location.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::plexo_video_util {

// All three empty: the item has no clip.
struct video_clip_info {
    std::string name;
    std::string proxy;
    std::string rotation;
};

// The element child flattened through the item; empty when missing.
std::string element_child_text(schedule::item const& item, std::string const& child);

// The clip name, or for an asset URI the clip from the "asset_xml" entry
// (an unreadable entry gives three empty texts).
video_clip_info clip_of_item(trevo::node const& collection, schedule::item const& item);
// "<clip_root>" before a name without ":" or "\\"; "|" and the proxy after.
std::string clip_path(std::string const& name, std::string const& proxy);
// The element child "command", else the item variable.
std::string command_of_item(schedule::item const& item);
// The item variable, else the element child's plain text.
std::string mark_in_of_item(schedule::item const& item);
std::string mark_out_of_item(schedule::item const& item);
// The clip registered for the handler's publishing point and the entry's
// id, else the entry's derivative file name.
std::string clip_name_from_publishing_point(trevo::node const& collection, std::string const& video_handler,
                                            util::asset_entry::asset_entry const& entry);
// The item's moment on the clock named by "frame_accurate_tc_source".
std::optional<timecode::location> frame_accurate_tc_source(schedule::sequencer const& engine, schedule::item const& item);

// Names the other clip handlers use for the same readers.
inline std::string get_command(schedule::item const& item) { return command_of_item(item); }
inline std::string get_mark_in(schedule::item const& item) { return mark_in_of_item(item); }
inline std::string get_mark_out(schedule::item const& item) { return mark_out_of_item(item); }
inline video_clip_info get_clip_info(trevo::node const& collection, schedule::item const& item) {
    return clip_of_item(collection, item);
}
inline std::string clip_name_on_playout_server(trevo::node const& collection, std::string const& video_handler,
                                               util::asset_entry::asset_entry const& entry) {
    return clip_name_from_publishing_point(collection, video_handler, entry);
}

} // namespace tollary::plugin::plexo_video_util
