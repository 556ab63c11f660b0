#pragma once

// Atom-patch documents: insert one new entry into a collection, or move
// existing entries of it, at a position among its children; their parsing,
// the resolution of entry ids and destinations, the two edits and the
// index of a collection's children by "atomid".

#include "trevo/node.hpp"

#include <chrono>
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

// Resolution and edits. Everything below runs under the document lock.

struct resolved_destination {
    trevo::node reference; // null when none
    atom_patch::position position = position::none;
};

class resolve_entry_error : public atom_patch_error {
public:
    resolve_entry_error(const std::string& message, std::string entry)
        : atom_patch_error(message), entry_(std::move(entry)) {}
    const std::string& entry() const noexcept { return entry_; }

private:
    std::string entry_;
};

class unsupported_identity : public resolve_entry_error {
public:
    explicit unsupported_identity(const std::string& type_name)
        : resolve_entry_error("Unsupported entry type " + type_name, "") {}
};

class not_exist_entry : public resolve_entry_error {
public:
    explicit not_exist_entry(const std::string& id) : resolve_entry_error("Entry \"" + id + "\" not exist", "") {}
};

class not_in_collection_entry : public resolve_entry_error {
public:
    explicit not_in_collection_entry(const std::string& id)
        : resolve_entry_error("Entry \"" + id + "\" not in collection", "") {}
};

class entry_resolver {
public:
    virtual trevo::node resolve_entry(const entry_id& id) = 0;
    virtual resolved_destination resolve_destination(const destination& d) = 0;
    // The name the HTTP resources use.
    trevo::node resolve_source(const entry_id& id) { return resolve_entry(id); }

protected:
    ~entry_resolver() = default;
};

class insert_entry_resolver : public entry_resolver {
public:
    using entry_factory = std::function<trevo::node(const std::string& entry_xml)>;
    insert_entry_resolver(trevo::node collection, entry_factory factory)
        : collection_(std::move(collection)), factory_(std::move(factory)) {}
    trevo::node resolve_entry(const entry_id& id) override;
    resolved_destination resolve_destination(const destination& d) override;

private:
    trevo::node collection_;
    entry_factory factory_;
};

class reorder_entry_resolver : public entry_resolver {
public:
    explicit reorder_entry_resolver(trevo::node collection) : collection_(std::move(collection)) {}
    trevo::node resolve_entry(const entry_id& id) override;
    resolved_destination resolve_destination(const destination& d) override;

private:
    trevo::node collection_;
};

// Places the new entry (prepare names it first) and announces it as
// created, or modified when an element stood at its path.
void insert_entry(const trevo::node& collection, const resolved_destination& where, const trevo::node& entry,
                  const std::function<void(trevo::node&)>& prepare);

using node_set = std::set<trevo::node>;

// Moves the children in sources, in their order, just before the target;
// false when nothing had to move.
bool reorder_entries(const trevo::node& collection, const resolved_destination& where, const node_set& sources);

// The same a part at a time (thousands of moves are many milliseconds):
// what moves is found at construction, then each step moves children until
// its deadline, each under the document lock. A child that left the
// collection between two steps stays out; one that was already placed
// keeps the rest in order around it.
class piecewise_reorder {
public:
    piecewise_reorder(trevo::node collection, const resolved_destination& where, const node_set& sources);
    // True once every child is placed (at least one move a step).
    bool step(std::chrono::steady_clock::time_point deadline);
    // Whether anything had to move.
    bool changed() const noexcept { return changed_; }

private:
    trevo::node collection_;
    trevo::node target_;
    std::vector<trevo::node> moving_;
    // moving_[0, left_) are still to be placed, from the back.
    std::size_t left_ = 0;
    bool changed_ = false;
};

// The child with that "atomid" (the first indexed), or null.
trevo::node find_entry_by_atomid(const trevo::node& collection, const std::string& atomid);

inline void apply_insert(const trevo::node& collection, const resolved_destination& where, const trevo::node& entry,
                         const std::function<void(trevo::node&)>& prepare) {
    insert_entry(collection, where, entry, prepare);
}
inline bool apply_reorder(const trevo::node& collection, const resolved_destination& where, const node_set& sources) {
    return reorder_entries(collection, where, sources);
}

} // namespace tollary::plugin::webhall::atom_patch
