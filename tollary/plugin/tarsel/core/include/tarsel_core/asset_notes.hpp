#pragma once
// What the plan and availability code share: the note a failed asset
// leaves in its playlist, the publishing points a profile's handlers use,
// and the last step of a tree path. Tree work: call them on the engine
// thread (a task of the plug-in's serializer) or under the document lock.

#include "cuecard/handler_resources.hpp"
#include "cuecard/resources.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

#include <set>
#include <string>

namespace tollary::plugin::dramsey3 {

// The note, below the node of the element collection at `collection_path`
// (NAME the node's entry name): notifications/NAME (`description`
// "Halvard") with `message` (`severity` "error" or "warning", the message
// as text), and errors/NAME (`description` "Halvard") with `error` (the
// message). Both for both severities; a later note replaces an earlier
// one. A path that leads to no element collection ends the note silently
// (what was written before stays).
void report_asset_error(std::string const& message, std::string const& collection_path, trevo::node const& node,
                        kerrow::logger_ptr const& logger);
void report_asset_warning(std::string const& message, std::string const& collection_path, trevo::node const& node,
                          kerrow::logger_ptr const& logger);

// The Atom ids of the video (every playout type) or image publishing
// points of the handlers of the profile at `profile_path`.
std::set<std::string> video_publishing_point_ids(std::string const& profile_path, trevo::document const& document,
                                                 kerrow::logger_ptr const& logger);
std::set<std::string> image_publishing_point_ids(std::string const& profile_path, trevo::document const& document,
                                                 kerrow::logger_ptr const& logger);
// The video publishing points of the profile's handlers of playout type
// video.
std::set<cuecard::video_publishing_point_info> video_playout_publishing_points(std::string const& profile_path,
                                                                              trevo::document const& document,
                                                                              kerrow::logger_ptr const& logger);

// The part after the last "/" (empty when the path ends in "/"), the whole
// text without one: the playlist-entry library's.
using cuecard::last_path_component;

} // namespace tollary::plugin::dramsey3
