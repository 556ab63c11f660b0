#pragma once

// Running orders as playlists below /storage/playlists: the paths, the
// builders of playlists, story groups and item elements (detached nodes),
// storing a built playlist and the look-ups of stored stories and items.
//
// Outside ids never name other nodes: a roID becomes one entry name through
// kerrow::url_escape, story and item ids are looked up as one child entry
// name in their stored form ("/" written "_SLASH_"), and "", "." and ".."
// find nothing.

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "qormos/context.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::gateway::qormos {

class qormos_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string playlist_directory_path();
// "/storage/playlists/" or "/storage/playlists/" + name + "/".
std::string playlist_base_path(std::string const& name);
// name + " [" + detail + "]".
std::string append_bracketed(std::string const& detail, std::string const& name);
// The MOS playlists group below /directory/playlists ("mos"), and inside
// it the group of a non-empty NCS id; created when missing. The caller
// holds the document lock.
trevo::node mos_playlists_group(trevo::document const& doc, std::string const& ncs_id);
// A MOS time text in ISO extended form ("2024-03-05T14:03:27", fraction
// only when not zero); empty for an empty or unreadable text.
std::string normalize_mos_time(std::string const& text);
// The same form converted from UTC to the machine's local time; empty for
// an empty text or a number that does not convert (other errors throw).
std::string utc_to_local_time(std::string const& text);
// The playlist's entry name of a roID: one name, never "." or "..".
std::string playlist_name(std::string const& ro_id);
// An NCS id fit to be a path step: empty for ".", ".." and a text with "/",
// which count as missing ids.
std::string usable_ncs_id(std::string const& ncs_id);

// Where the playlists of a message's NCS are kept, worked out once where
// the message comes in and carried from there: its usable NCS id, the
// group of the MOS directory and of the storage (that id while playlists
// are kept per NCS, else empty) and the playlists' base path.
struct ncs_place {
    std::string id;
    std::string group;
    std::string base;
};
ncs_place place_of(std::string const& ncs_id, bool per_ncs);

// How long a message's work holds the shared document's lock before it
// lets a waiting thread in (trevo::lock_turns). The engine waits for it
// for each of its tasks and requests in turn, a few of them to one round
// trip of a client.
inline constexpr std::chrono::microseconds lock_slice{500};
// The same for an edit of stored playlists that goes a source or a
// playlist a piece (a story or item patch, the running orders a roListAll
// drops): a turn is a wait for the engine's tasks, and one after every
// half millisecond of such small pieces about doubled a patch's time.
inline constexpr std::chrono::microseconds edit_slice{1000};

// What the builders read besides the message: the settings
// "run_as_carousel", "samples_per_sec" and the external reference rules
// (read afresh by each call), and where the paths of embedded items go.
struct build_context {
    setting_function setting;                     // empty: every setting empty
    std::vector<std::string>* embedded_paths = nullptr;
    std::string base_path = "/storage/playlists/"; // of the playlist being built
    std::string ro_id;                             // as received
    std::string story_id;                          // item builders: their story, as received
    // Called between two stories while a detached playlist is built or
    // stamped: the caller may let the document lock go there for a moment
    // (trevo::lock_turns), so a long running order never holds it whole.
    std::function<void()> pause;

    bool carousel() const;
    std::string frame_rate() const;
    // "use_external_ref_rules" on: the rule of map "external_ref_rules"; else empty.
    std::string external_ref_rule(std::string const& key) const;
};

struct running_order_message {
    std::string type; // "roCreate", "roReplace", "roList"
    trevo::node data; // the <mos> element
    std::string ro_id, ncs_id, mos_id;
};

// A detached "playlist" with "mos_meta" and "elements"; throws
// qormos_error when the message has no data or no roSlug.
trevo::node build_running_order_playlist(trevo::document const& doc, running_order_message const& m,
                                         kerrow::logger_ptr const& logger, build_context const& ctx = {});
// Appends a story group per story node from `first` on (its siblings).
void build_story_groups(trevo::document const& doc, trevo::node const& target, trevo::node const& first,
                        kerrow::logger_ptr const& logger, build_context const& ctx = {});
// Appends the item elements of the item nodes from `first` on.
void build_item_elements(trevo::document const& doc, trevo::node const& group, trevo::node const& first,
                         kerrow::logger_ptr const& logger, build_context const& ctx = {});
trevo::node find_first_mos_item(trevo::node const& story);

// Stores a built playlist below base (acquired): a stored playlist of the
// same name keeps its node, attributes and entries and gets the built
// stories in its "elements"; returns the stored playlist. Document lock held.
// With `carousel` the stored "elements" run as a carousel. The built
// playlist is stamped and its references given their listeners detached;
// a new one then enters in one insertion, a stored one has its stories
// taken out and the new ones moved in one at a time, `pause` after each.
// What others change between the pauses ends as made before the replace
// (until the first new story is in) or after it; a stored playlist gone
// from the tree before that is stored anew, one gone after it gets no
// more stories: null is returned, the rest left in `built`.
// The same as stamp_playlist, then place_playlist.
trevo::node store_playlist(trevo::node const& root, std::string const& base, trevo::node const& built,
                           bool carousel = false, std::function<void()> const& pause = {});
// The stamps of store_playlist on a built playlist: "updated" on it, its
// stories and their items (one time), the carousel attributes of its
// "elements". Its document's lock held: the playlist may be in a document
// of its own, to be adopted by the shared one afterwards.
void stamp_playlist(trevo::node const& built, bool carousel, std::function<void()> const& pause = {});
// The rest of store_playlist for a stamped playlist of the tree's document.
trevo::node place_playlist(trevo::node const& root, std::string const& base, trevo::node const& built,
                           bool carousel = false, std::function<void()> const& pause = {});
// Removes the playlist of the roID below base in one removal, then ends
// its references' listeners a few at a time, `pause` between them; gives
// the removed playlist (null when there was none) for the caller to let
// go after the document lock: freeing thousands of items takes
// milliseconds. Document lock held.
trevo::node delete_playlist(trevo::node const& root, std::string const& base, std::string const& ro_id,
                            std::function<void()> const& pause = {});
// delete_playlist's work on a playlist found otherwise (null or detached:
// nothing).
void remove_playlist(trevo::node const& playlist, std::function<void()> const& pause = {});
trevo::node find_playlist(trevo::node const& root, std::string const& base, std::string const& ro_id);

// The stored story group (child of the playlist's "elements") or item
// (child of the story group); null for "", "." and "..".
trevo::node find_story(trevo::node const& playlist, std::string const& story_id);
trevo::node find_item(trevo::node const& story, std::string const& item_id);

} // namespace tollary::gateway::qormos
