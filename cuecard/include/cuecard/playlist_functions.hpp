#pragma once

// Entry environments and walks over the playlist structure. A playlist (an
// element collection) holds an entry named "elements" whose children are
// the playlist's entries; entries may be grouped below "group" elements.

#include <stdexcept>
#include <string>

#include <boost/function.hpp>

#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::cuecard {

// The environment node an entry or item names is not in the document.
class environment_not_found : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Attaches the tree path of an environment node to the entry (replacing an
// earlier one); its children are default values for item variables.
void attach_cuecard_env(trevo::node entry, std::string const& path);
void detach_cuecard_env(trevo::node entry);

// Copies the variables of the entry's environment node into the item: each
// child with a non-empty text gives a variable (its entry name, its text;
// the first of equal names wins) that is set where the item has no value
// yet. The environment is the one the item variable "cuecard_env_path"
// names, else the one attached to the entry; with neither nothing changes.
// Afterwards "cuecard_env_path" moves on to the environment's
// `fallback_environment` when that is not empty. A path that names no node
// throws environment_not_found ("Cannot find environment node at : <path>")
// and leaves the item unchanged.
void extract_cuecard_env_to_context(trevo::node entry, schedule::item& i);

// Calls f with every non-text child of the node, pre-order, descending
// into "group" elements. An empty f: boost::bad_function_call.
void execute_on_playlist(trevo::node const& n, boost::function<void(trevo::node const&)> const& f);

// The node is a playlist entry: its parent is named "elements" or is a
// "group" element.
bool is_cuecard(trevo::node const& n);

// The collection the node belongs to (the parent of the "elements" entry
// above it), or the null node.
trevo::node find_collection_for_node(trevo::node const& n);

// Begins with "http://" or "https://" (case-sensitive).
bool is_asset_uri(std::string const& text);

// The nearest item, the item itself first, whose element carries a body
// named `mark`; an empty item when none does.
schedule::item find_first_marked_item(schedule::item i, std::string const& mark);
// The highest item of the unbroken chain of marked items from `i` upward,
// never climbing into a parent whose element is a "group".
schedule::item find_top_marked_item(schedule::item i, std::string const& mark);

} // namespace tollary::cuecard
