#pragma once

// The MOS directory: one "ref" per known running order below the MOS
// playlists group of /directory/playlists, its text the playlist path; the
// playlists' "mos_meta" entries say which host holds a running order and
// whether that host is this machine. Every operation takes the document
// lock for its run (5 ms time check); a roListAll lets it go between the
// running orders it drops.

#include <functional>
#include <string>
#include <vector>

#include "plexogateway/message.hpp"
#include "qormos/playlist.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::gateway::qormos {

// Stops the status watch of the playlist at the path (feedback.hpp).
using stop_watch_function = std::function<void(std::string const& playlist_path)>;

// entry name + " = text" as an element "entry" below node.
void set_entry_text(trevo::node const& node, std::string const& name, std::string const& text);
// The first sibling after n named `name`; none when one named `stop`
// (when not empty) comes first.
trevo::node find_next_sibling_named(trevo::node const& n, std::string const& name, std::string const& stop);
// The "alternative_concept" of the running order whose roID node is given.
std::string find_graphic_concept(trevo::node const& ro_id_node);

// What the directory records of one running order, read from the message
// alone: the header fields after its roID node (up to the next roID) and
// the graphic concept.
struct ro_header {
    std::string slug, channel, duration, trigger, start, graphic_concept;
};
ro_header read_ro_header(trevo::node const& ro_id_node);

// Creates the directory ref and the playlist shell (below `base`, the
// playlists' base path) when missing and brings the playlist's header and
// "mos_meta" up to date. Document lock held.
void record_running_order(trevo::document const& doc, trevo::node const& ro_id_node, std::string const& ncs_id,
                          std::string const& mos_id, std::string const& ro_id, trevo::node const& directory,
                          bool convert_from_utc, std::string const& base);
void record_running_order(trevo::document const& doc, ro_header const& header, std::string const& ncs_id,
                          std::string const& mos_id, std::string const& ro_id, trevo::node const& directory,
                          bool convert_from_utc, std::string const& base);

// The playlists a roListAll may not take for gone although it leaves them
// out: a list answers a request sent earlier, and a running order created
// since may be missing from it while the NCS has it.
using unconfirmed_function = std::function<bool(std::string const& playlist_path)>;

// Takes a removed playlist to free it (the handler's releaser).
using let_go_function = std::function<void(trevo::node removed_playlist)>;

// roCreate, roReplace, roList, roMetadataReplace and roListAll (which
// removes the refs, and their playlists, no longer listed; with `protect`
// active playlists stay, and so do those `unconfirmed` names), in the
// directory and storage of `place` (the message's own). The listed ones
// are recorded in one hold; the unlisted ones then go one a turn of the
// lock (`lock_slice`), each found again and its protection checked at its
// turn, as a roDelete of it would be (ref first, then the playlist with
// its references ended in pieces), the playlist given to `let_go` (none:
// freed here). Gives the paths of the unlisted playlists kept as
// unconfirmed.
std::vector<std::string> update_mos_directory(trevo::document const& doc, plexogateway::message const& m,
                                              ncs_place const& place, bool protect, bool convert_from_utc,
                                              unconfirmed_function const& unconfirmed = {},
                                              let_go_function const& let_go = {});
// roDelete: true when the ref was removed and the playlist may go.
bool remove_mos_directory_entry(trevo::document const& doc, plexogateway::message const& m, ncs_place const& place,
                                bool protect);
// mosGateway (capabilities, extListAll, roConfigEvent, extStatus); may set
// per_ncs.
void update_mos_directory_metadata(trevo::document const& doc, plexogateway::message const& m, bool& per_ncs,
                                   stop_watch_function const& stop_watch);

// A ref's playlist has a non-empty "active_profile".
bool is_active_playlist(trevo::node const& ref);
// Whether the text is an address of this machine (a UDP bind to it; no
// name lookup): 127.0.0.1 is, 192.0.2.1 or a host name is not.
bool is_local_address(std::string const& host);

} // namespace tollary::gateway::qormos
