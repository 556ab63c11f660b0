/*
 * Turns clip names from the newsroom into "ref" elements that point below clips_base. A video
 * placeholder inside a template hands its own entries and attributes on to the reference, while a
 * clip event is first split into name and preferred channel and then takes its timecode and
 * fallback from the device. Both ways end in clip_path, so a name is encoded alike in either.
 */
#include "shapewright/clip_refs.hpp"

#include "kerrow/net/percent_encoding.hpp"
#include "shapewright/shapewright_parser.hpp"
#include "tree_build.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::shapewright {

namespace tu = trevo::treeutil;

// A name that is just "." or ".." would read as a step within the path, so its dots are written
// out as %2E. Names that merely contain dots take the general way.
std::string encode_clip_name(std::string const& name) {
    if (name == ".") return "%2E";
    if (name == "..") return "%2E%2E";
    return kerrow::pct_encode(name, "#/");
}

std::string clip_path(std::string const& name) { return clips_base + encode_clip_name(name); }

// A channel written into the name wins over the second data value. With the separator "@", the
// data "intro@B", "A" gives the name "intro" and the channel "B"; "intro@" gives an empty channel,
// not "A". The split is at the first separator, so "a@b@c" has the channel "b@c".
std::pair<std::string, std::string> clip_name_and_channel(std::vector<std::string> const& data,
                                                          device_context_impl const& device) {
    std::string name = data.empty() ? std::string() : data[0];
    std::string channel = data.size() > 1 ? data[1] : std::string();
    std::string const& separator = device.preferred_channel_seperator;
    if (!separator.empty() && !name.empty()) {
        if (std::size_t const at = name.find(separator); at != std::string::npos) {
            channel = name.substr(at + separator.size());
            name.erase(at);
        }
    }
    // Just the ASCII letters a to z change, so the bytes of other UTF-8 characters stay intact.
    // The channel is already split off and keeps its case.
    if (device.enforce_uppercase_clipnames)
        for (char& c : name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return {std::move(name), std::move(channel)};
}

// The order decides which value wins: child entries first, then plain attributes of the same name
// over them, then the fixed description and category over both. "video" becomes "*" when neither
// source gave it a value.
trevo::node make_placeholder_clip_ref(trevo::node const& placeholder, std::string const& clip) {
    trevo::node const ref = placeholder->get_document()->create_element("ref");
    for (trevo::node_impl* c = placeholder->first_child(); c; c = c->next_sibling())
        if (is_element(c) && c->get_entry_name() != "name")
            ref->set_attribute(c->get_entry_name(), tu::simple_flatten(trevo::node(c)));
    for (auto const& [name, value] : placeholder->plain_attributes())
        if (name != "placeholder" && name != "type" && name != "name") ref->set_attribute(name, value);
    ref->set_attribute("description", placeholder->get_attribute("clip_name"));
    ref->set_attribute("category", "video");
    if (ref->get_attribute("video").empty()) ref->set_attribute("video", "*");
    tu::set_simple_text(ref, clip_path(clip));
    return ref;
}

trevo::node shapewright_parser::build_clip_ref(dmtask const& task) {
    device_context_ptr const device = device_context(task);
    playlist_context_ptr const playlist = playlist_context(task);
    auto const [name, channel] = clip_name_and_channel(task.data(), *device);
    trevo::node const ref = document_->create_element("ref");
    ref->set_attribute("video", "*");
    ref->set_attribute("category", "video");
    if (!channel.empty()) ref->set_attribute("channel_preferred", channel);
    if (!device->default_timecode.empty()) ref->set_attribute("timecode", device->default_timecode);
    // The three attributes are written together or not at all. The clip name here and in the
    // description is the plain one; the encoded form goes into the text of the reference.
    if (!device->video_fallback_ref.empty()) {
        ref->set_attribute("fallback_ref", device->video_fallback_ref);
        ref->set_attribute("ext_playlist", playlist->playlist_path);
        ref->set_attribute("ext_clip_name", name);
    }
    ref->set_attribute("event_id", task.event_id());
    ref->set_attribute("description", name);
    ref->insert_before(document_->create_text_node(clip_path(name)), trevo::node());
    return ref;
}

} // namespace tollary::plugin::shapewright
