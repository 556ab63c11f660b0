#include "prepare/asset_lookups.hpp"

#include "cuecard/handler_resources.hpp"
#include "cuecard/identifiers.hpp"
#include "cuecard/resources.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::prepare {

namespace {

bool is_element_or_document(trevo::node const& n) {
    return n && (n->type() == trevo::node_types::element_node || n->type() == trevo::node_types::document_node);
}

trevo::node handler_entry(trevo::node const& node, std::string const& handler_name) {
    std::string const name = handler_name.substr(0, handler_name.find('/'));
    if (name.empty())
        return {};
    return trevo::treeutil::get_entry(node, "/scheduler/" + name);
}

} // namespace

std::string image_identifier_for(trevo::node const& node, std::string const& image, std::string const& handler_name) {
    if (!is_element_or_document(node) || image.empty())
        return image;
    trevo::node const entry = handler_entry(node, handler_name);
    if (!entry)
        return image;
    std::string const device = cuecard::lookup_image_publishing_point(entry).atom_id;
    if (device.empty())
        return image;
    auto const asset = cuecard::get_image_asset(node, cuecard::device_identifier(device), image);
    if (!asset || asset->get_image_identifier().empty())
        return image;
    return asset->get_image_identifier();
}

std::string clip_name_for_handler(trevo::node const& collection, std::string const& handler_name,
                                  util::asset_entry::asset_entry const& entry) {
    std::string const& fallback = entry.derivative_file_name;
    if (!is_element_or_document(collection) || entry.id.empty())
        return fallback;
    std::string const device = trevo::treeutil::simple_flatten(
        trevo::treeutil::get_entry(handler_entry(collection, handler_name), "publishing_point_atom_id"));
    if (device.empty())
        return fallback;
    auto const asset = cuecard::get_video_asset(collection, cuecard::device_identifier(device),
                                                cuecard::media_identifier(entry.id));
    if (asset && !asset->get_clip_name().empty())
        return asset->get_clip_name();
    return fallback;
}

clip_record resolve_clip(trevo::node const& collection, std::string const& value, std::string const& handler_name) {
    if (!is_element_or_document(collection) || value.empty())
        return {};
    util::asset_entry::asset_entry_ptr entry;
    try {
        entry = util::asset_entry::parse_asset_entry(value, true);
    } catch (util::asset_entry::parse_asset_error const&) {
        return {};
    }
    if (!entry || entry->id.empty())
        return {};
    clip_record clip;
    clip.clip_path = clip_name_for_handler(collection, handler_name, *entry);
    for (auto const& m : entry->media_contents)
        if (m.type == "video/mp4") {
            clip.extra = m.url;
            break;
        }
    clip.rotation = entry->rotation;
    return clip;
}

std::string clip_reference(clip_record const& clip) {
    std::string text;
    if (clip.clip_path.find(':') == std::string::npos && clip.clip_path.find("\\\\") == std::string::npos)
        text = "<clip_root>";
    text += clip.clip_path;
    if (!clip.extra.empty())
        text += "|" + clip.extra;
    return text;
}

} // namespace tollary::plugin::prepare
