#pragma once

// Playlist activation at the start of the VDCP device: the tree logic
// /logic/playlist/activate runs once for the primary playlist
// (`element_collection`) and once for the fallback (`fallback_collection`)
// on the profile `profile_path`. Problems are logged and skip the
// activation; nothing is thrown.

#include <string>

#include "kerrow/log/logger.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::vdcp {

void activate_playlists(schedule::sequencer const& engine, trevo::node const& settings,
                        kerrow::logger_ptr const& logger);
std::string primary_playlist(trevo::node const& settings, kerrow::logger_ptr const& logger);
std::string fallback_playlist(trevo::node const& settings, std::string const& primary,
                              kerrow::logger_ptr const& logger);

} // namespace tollary::plugin::vdcp
