#pragma once

// What the actor does for a playlist once built: the MOS healthboard that
// watches it, its activation on the default profile, and the roItemStat /
// mosItemReplace reports from the tree's logic sent on to the NCS.

#include <string>

#include "plexogateway/message.hpp"
#include "plexogateway/mosbuilder.hpp"
#include "qormos/context.hpp"

namespace tollary::gateway::qormos {

// When "send_ro_item_stat" or "send_mos_video_status" is on.
void start_mos_status_watch(actor_context const& ctx, std::string const& playlist_path,
                            std::string const& actor_type);
// Document lock held by the caller.
void stop_mos_status_watch(actor_context const& ctx, std::string const& playlist_path,
                           std::string const& actor_type);
// When "activate_playlist" is on: runs /logic/playlist/activate.
void activate_mos_playlist(actor_context const& ctx, std::string const& playlist_path);

// The "mos_version" of the playlist's parent; 2.6.0 when there is none.
plexogateway::mos_version playlist_mos_version(trevo::document const& doc, std::string const& playlist_path);

// roItemStat / mosItemReplace to the NCS (data node as the tree's logic writes it).
void send_ro_item_stat(actor_context const& ctx, plexogateway::message const& m);
void send_mos_item_replace(actor_context const& ctx, plexogateway::message const& m);

} // namespace tollary::gateway::qormos
