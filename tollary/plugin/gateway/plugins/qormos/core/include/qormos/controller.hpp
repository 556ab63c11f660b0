#pragma once

// Requests of the tree's logic (sender actor type "playlist_controller"):
// refresh_playlists (roReqAll), request_playlist (roReq) and
// release_playlist (roRelease) to the NCS that owns the playlist.

#include <string>

#include "plexogateway/message.hpp"
#include "plexogateway/mosbuilder.hpp"
#include "qormos/context.hpp"

namespace tollary::gateway::qormos {

struct mos_request_target {
    std::string ncs_id;
    std::string mos_id;
    plexogateway::mos_version version; // 2.6.0
};

// From the playlist at the path (ext_ncsid, ext_mosid, the parent's
// "mos_version"); from the settings "ncsid" / "mosid" for an empty path.
mos_request_target find_mos_request_target(actor_context const& ctx, std::string const& playlist_path);

// Throws qormos_error for a request without data, action or ro_id.
void handle_playlist_controller_message(actor_context const& ctx, plexogateway::message const& m);
void send_ro_req(actor_context const& ctx, std::string const& ro_id, std::string const& playlist_path);
void send_ro_release(actor_context const& ctx, std::string const& ro_id, std::string const& playlist_path);
void send_ro_req_all(actor_context const& ctx);
// A roReqAll in MOS 2.8.1 (message id placeholder), message type "roReqAll".
plexogateway::message_ptr make_ro_req_all_message(std::string const& actor_type, std::string const& mos_id,
                                                  std::string const& ncs_id);

} // namespace tollary::gateway::qormos
