/*
 * Reads what a clip task needs from a schedule item: the clip's name, proxy and rotation, its
 * command, its marks and a timecode for its start. Values come from child nodes of the item's
 * element or from the item's variables, and which of the two wins differs by field. When the name
 * is an asset URI, clip_of_item() derives the clip from the item's asset XML instead.
 */
#include "plexo_video_core/clip_source.hpp"

#include "cuecard/playlist_functions.hpp"
#include "prepare/asset_lookups.hpp"
#include "cuecard/resources.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::plexo_video_util {

namespace ae = util::asset_entry;

namespace {

// Gives a null node when the item has no element or when that node is of another type.
trevo::node element_child(schedule::item const& item, std::string const& child) {
    trevo::node const element = item.element();
    if (!element || element->type() != trevo::node_types::element_node)
        return {};
    return element->child(child);
}

std::string plain_child_text(schedule::item const& item, std::string const& child) {
    return trevo::treeutil::simple_flatten(element_child(item, child));
}

} // namespace

std::string element_child_text(schedule::item const& item, std::string const& child) {
    trevo::node const n = element_child(item, child);
    return n ? item.flatten_children(n) : std::string();
}

video_clip_info clip_of_item(trevo::node const& collection, schedule::item const& item) {
    std::string name = element_child_text(item, "name");
    // An ordinary name is the clip itself and carries no proxy or rotation.
    if (!cuecard::is_asset_uri(name))
        return {std::move(name), {}, {}};
    std::string const xml = element_child_text(item, "asset_xml");
    // An asset URI without usable XML gives an empty info rather than the URI as a name.
    if (xml.empty())
        return {};
    ae::asset_entry_ptr entry;
    try {
        entry = ae::parse_asset_entry(xml, true);
    } catch (ae::parse_asset_error const&) {
        return {};
    }
    if (!entry)
        return {};
    video_clip_info info;
    info.name = clip_name_from_publishing_point(collection, item.variable("video"), *entry);
    // The first MP4 entry wins; later ones are ignored.
    for (auto const& m : entry->media_contents)
        if (m.type == "video/mp4") {
            info.proxy = m.url;
            break;
        }
    info.rotation = entry->rotation;
    return info;
}

std::string clip_path(std::string const& name, std::string const& proxy) {
    return prepare::clip_reference({name, proxy, {}});
}

// The element's child goes before the variable here, the reverse of the two mark functions below.
std::string command_of_item(schedule::item const& item) {
    std::string c = element_child_text(item, "command");
    return c.empty() ? item.variable("command") : c;
}

// A variable overrides the element: with "mark_in" set in both places, the child is not read.
std::string mark_in_of_item(schedule::item const& item) {
    std::string v = item.variable("mark_in");
    return v.empty() ? plain_child_text(item, "mark_in") : v;
}

std::string mark_out_of_item(schedule::item const& item) {
    std::string v = item.variable("mark_out");
    return v.empty() ? plain_child_text(item, "mark_out") : v;
}

std::string clip_name_from_publishing_point(trevo::node const& collection, std::string const& video_handler,
                                            ae::asset_entry const& entry) {
    return prepare::clip_name_for_handler(collection, video_handler, entry);
}

std::optional<timecode::location> frame_accurate_tc_source(schedule::sequencer const& engine, schedule::item const& item) {
    // Nothing when the named source has no reader, or when its reader has no reading at this
    // moment.
    auto const reader = engine.get_framepulse(item.variable("frame_accurate_tc_source"));
    if (!reader)
        return std::nullopt;
    auto const reading = reader();
    if (!reading)
        return std::nullopt;
    return item.when().timecode(reading->first);
}

} // namespace tollary::plugin::plexo_video_util
