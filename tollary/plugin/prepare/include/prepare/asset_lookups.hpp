#pragma once

// What the renderer plug-in asks of the asset registries: the engine image
// identifier of an image on a handler's device, and the clip an Atom entry
// stands for on that device, as an engine clip reference.

#include <string>

#include "element_library/asset_entry.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::prepare {

// The identifier registered for the image on the device of the handler
// (its image publishing point's atom id); the image text itself when the
// node is no element or document, the device is unknown or nothing is
// registered.
std::string image_identifier_for(trevo::node const& node, std::string const& image, std::string const& handler_name);

// A clip on a device: the clip path (the name the device registered for the
// entry, else the entry's derivative file name), the extra text (the URL of
// the entry's "video/mp4" rendition) and the entry's rotation.
struct clip_record {
    std::string clip_path;
    std::string extra;
    std::string rotation;
};

// All empty when the collection is no element or document, or the value is
// no Atom entry with an id.
clip_record resolve_clip(trevo::node const& collection, std::string const& value, std::string const& handler_name);
// The clip path with "<clip_root>" in front unless it holds ":" or "\\\\";
// then "|" and the extra text when there is one.
std::string clip_reference(clip_record const& clip);
// The clip name registered for the entry's id on the handler's video
// publishing point (the part of `handler_name` before "/" names the
// scheduler entry), else the entry's derivative file name.
std::string clip_name_for_handler(trevo::node const& collection, std::string const& handler_name,
                                  util::asset_entry::asset_entry const& entry);

} // namespace tollary::plugin::prepare
