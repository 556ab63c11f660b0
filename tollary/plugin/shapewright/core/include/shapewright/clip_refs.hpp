#pragma once

// Video clips in a newsroom playlist: references whose text is the path of
// a clip entry below /external/mvcp/clips, named after the clip.

#include <string>
#include <utility>
#include <vector>

#include "shapewright/device_context.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::shapewright {

inline constexpr char const* clips_base = "/external/mvcp/clips/";

// The clip name as one entry name of the clip path: "#" and "/"
// percent-encoded, and a name that is exactly "." or ".." with its dots
// encoded, so the path never leaves the clips folder.
std::string encode_clip_name(std::string const& name);
// clips_base and the encoded name.
std::string clip_path(std::string const& name);

// The clip name (first value) and channel (second value) of an event's
// data: the device's `preferred_channel_seperator`, found in the name, cuts
// the channel off it; `enforce_uppercase_clipnames` then writes the name
// in ASCII upper case.
std::pair<std::string, std::string> clip_name_and_channel(std::vector<std::string> const& data,
                                                          device_context_impl const& device);

// The reference a video placeholder of a CGH template becomes: the
// placeholder's children (but "name") and attributes (but `placeholder`,
// `type` and `name`) as attributes, `description` its `clip_name`,
// `category` "video", `video` "*" unless it has one; the text the clip
// path of `clip`.
trevo::node make_placeholder_clip_ref(trevo::node const& placeholder, std::string const& clip);

} // namespace tollary::plugin::shapewright
