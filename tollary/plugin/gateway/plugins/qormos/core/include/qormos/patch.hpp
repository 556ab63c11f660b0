#pragma once

// Story and item messages as one patch of a stored playlist, and its
// application under the document lock. Parsing reads only the message and
// builds detached nodes (of whichever document it is given); every refusal
// throws update_parse_error and leaves the tree unchanged.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "plexogateway/message.hpp"
#include "qormos/playlist.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/node.hpp"

namespace tollary::gateway::qormos {

enum class patch_operation { op_insert, op_replace, op_move, op_swap, op_delete, op_none };
enum class patch_level { level_story, level_item, level_none };

struct patch_kind {
    patch_operation operation = patch_operation::op_none;
    patch_level level = patch_level::level_none;
};

// The twelve story and item messages; (op_none, level_none) for any other.
patch_kind lookup_patch_kind(std::string const& message_type);
bool is_patch_message(std::string const& message_type);

class update_parse_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct playlist_patch {
    std::string message_type;
    std::string rundown_name; // the escaped roID: the playlist's entry name
    patch_kind kind;
    std::string target_story; // story level: target or first story; item level: the story
    std::string second_story; // swap
    std::string target_item;
    std::vector<std::string> sources;
    trevo::node content; // detached "elements" (stories) or "group" (items)
};

// `ctx`: settings and embedded paths of the builders (its base path is the
// playlist's; ro_id and story_id are filled here).
playlist_patch parse_story_item_patch(trevo::document const& doc, plexogateway::message const& m,
                                      build_context const& ctx = {});
playlist_patch parse_element_action(trevo::document const& doc, plexogateway::message const& m,
                                    build_context const& ctx = {});

// Whether building the message's stories and items reads the document's
// tree: an item with an asset-entry payload is made from the tree's
// templates. Any other is built in the message's own document (the
// parser's), off the shared document's lock.
bool patch_reads_the_tree(plexogateway::message const& m);

// Lets the document lock go between two pieces of the work and takes it
// again (the lock is the one apply_patch holds).
using lock_turn = std::function<void(trevo::document_lock& lock)>;

// Applies the patch to the playlist below base under the document lock,
// in pieces: the content (of any document) is copied into `doc` child by
// child, then placed a child at a time (a story as its shell, then its
// items; a smart replace's target merged item by item; a move or delete
// one source at a time), with a turn between two pieces; by default waiting threads get the lock once it has
// been held for a millisecond (trevo::lock_turns). The stored playlist is
// looked up again after each turn: a change meanwhile is taken as it is (a
// target gone is logged as missing; a playlist, or a node the next piece
// goes beside, gone stops the patch, logged). A missing playlist is logged
// and changes nothing; missing targets are logged (inserts and moves then
// go to the end).
void apply_patch(trevo::document const& doc, std::string const& base, playlist_patch const& patch, bool smart_update,
                 lock_turn const& turn = {});

} // namespace tollary::gateway::qormos
