#pragma once

// Newsroom (MOS) story items made into element nodes: the item read from
// its XML element (tree nodes) into a record, then built as an element of
// its asset entry, a group of its Atom feed, an embedded template element,
// an element of a template the caller resolves for the MOS device, or a
// reference to an object nobody knows. Video items with a timeline are
// built by the timeline builders below.
//
// Outside identifiers never name nodes raw: element names go through
// set_element_name, ids in tree paths become one entry name ("/" written
// "_SLASH_"), and an objID "." or ".." counts as missing.

#include <functional>
#include <optional>
#include <string>

#include "element_library/element_builder.hpp"
#include "timecode/timecode.hpp"

namespace tollary::plugin::element_builder {

class invalid_mos_item_exception : public element_builder_exception {
public:
    using element_builder_exception::element_builder_exception;
};

struct mos_item {
    std::string mos_id;
    std::string obj_id;
    std::string obj_slug;
    std::string obj_air;
    std::string item_slug;
    std::string mos_abstract;
    std::string description;
    std::string item_id;
    std::string item_channel;
    std::string item_ed_dur;   // seconds
    std::string item_ed_start; // timecode text
    // The first missing required field's message; empty for a valid item.
    std::string error_text;
    trevo::node asset_entry_node;
    trevo::node embedded_item;
    trevo::node secondary_events;
};

// MOS device id -> XML template text, or empty when there is none.
using external_ref_resolver = std::function<std::string(std::string const&)>;

// Never throws for missing fields: see error_text. An empty or unreadable
// frame-rate text means 50 frames per second.
mos_item parse_mos_item(trevo::node const& item, std::string const& frame_rate_text);

trevo::node build_mos_item_element(trevo::document const& doc, mos_item const& item, bool use_duration_attribute,
                                   external_ref_resolver const& resolver, kerrow::logger_ptr const& logger);
// A clear flag and a resolver without templates.
trevo::node build_mos_item_element(trevo::document const& doc, mos_item const& item,
                                   kerrow::logger_ptr const& logger);

trevo::node set_mos_identity(trevo::document const& doc, mos_item const& item, asset_entry& entry,
                             kerrow::logger_ptr const& logger);
trevo::node build_mos_group_element(trevo::document const& doc, asset_feed const& feed, mos_item const& item,
                                    kerrow::logger_ptr const& logger);
trevo::node build_embedded_item_element(trevo::document const& doc, mos_item const& item,
                                        bool use_duration_attribute);
trevo::node build_item_from_external_ref(trevo::document const& doc, mos_item const& item,
                                         bool use_duration_attribute, external_ref_resolver const& resolver);
trevo::node fill_mos_item_template(trevo::document const& doc, std::string const& template_text,
                                   mos_item const& item);
trevo::node build_unknown_item_ref(trevo::document const& doc, mos_item const& item, bool use_duration_attribute);

// The texts of the node's element children joined with "/".
std::string join_child_texts(trevo::node const& node);

trevo::node find_external_metadata(trevo::node const& item, std::string const& schema);
trevo::node find_asset_entry_payload(trevo::node const& item);
trevo::node find_embedded_item(trevo::node const& item);
trevo::node find_secondary_events(trevo::node const& item);
// Child by child along the path's steps (empty steps skipped).
trevo::node find_child_path(trevo::node const& node, std::string const& path);

// Frame counts of MOS items as text.
std::string frames_to_timecode_text(std::string const& frames, double frame_rate);
std::string frames_to_seconds_text(std::string const& frames, double frame_rate);

// -- video timelines --------------------------------------------------------

struct secondary_event {
    std::string loop;
    std::optional<timecode::location> mark_in;
    std::optional<timecode::location> mark_out;
    std::optional<timecode::duration> duration;
    std::string title;
};

secondary_event parse_secondary_event(trevo::node const& timeline, double frame_rate,
                                      kerrow::logger_ptr const& logger);
// A "video" trimmed to the timeline.
trevo::node build_video_element(trevo::document const& doc, mos_item const& item, asset_entry& entry,
                                kerrow::logger_ptr const& logger);
// A "group" of the video and one element per secondary event.
trevo::node build_group_element_node(trevo::document const& doc, mos_item const& item, asset_entry& entry,
                                     kerrow::logger_ptr const& logger);

// Drop-frame text at 29.97, 59.94 and 23.976, else non-drop; empty for none.
std::string location_timecode_text(std::optional<timecode::location> const& location);
// Seconds since "00:00:00:00" at the location's rate; empty for none.
std::string mark_seconds_text(std::optional<timecode::location> const& location);
bool is_automatic_timeline_title(std::string const& title);

} // namespace tollary::plugin::element_builder
