#pragma once

// Atom-patch documents: insert one new entry into a collection, or move
// existing entries of it, at a position among its children; their parsing,
// the resolution of entry ids and destinations, the two edits and the
// index of a collection's children by "atomid".

#include "trevo/node.hpp"

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tollary::plugin::webhall::atom_patch {

enum class entry_id_type : int { unknown = 0, url = 1, atomid = 2, atom_entry = 3 };
// "unknown", "url", "atomid", "atom:entry".
std::string entry_id_type_name(entry_id_type type);

enum class position : int { none = 0, top = 1, bottom = 2, before = 3, after = 4 };

struct entry_id {
    entry_id_type type = entry_id_type::unknown;
    // url, atomid: the trimmed text; atom_entry: the entry's standalone XML.
    std::string value;
};

struct destination {
    atom_patch::position position = position::none;
    entry_id reference; // before and after only
};

struct atom_feed_patch_insert {
    entry_id source;
    atom_patch::destination destination;
};

struct atom_feed_patch_reorder {
    std::vector<entry_id> sources;
    atom_patch::destination destination;
};

class atom_patch_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class parse_patch_error : public atom_patch_error {
public:
    using atom_patch_error::atom_patch_error;
};

// Both throw parse_patch_error only.
std::shared_ptr<atom_feed_patch_insert> parse_atom_insert(const std::string& body);
std::shared_ptr<atom_feed_patch_reorder> parse_atom_reorder(const std::string& body);

// The names the HTTP resources use.
inline std::shared_ptr<atom_feed_patch_insert> parse_insert_patch(const std::string& body) {
    return parse_atom_insert(body);
}
inline std::shared_ptr<atom_feed_patch_reorder> parse_reorder_patch(const std::string& body) {
    return parse_atom_reorder(body);
}

} // namespace tollary::plugin::webhall::atom_patch
