/*
 * Keeps a process-wide registry that maps an item to the ids of its living atoms, with one entry
 * for each non-empty atom. A new atom looks there for an id to share before it makes one, and
 * copying, assigning and destroying keep the entries in step. Once the last atom of an item is
 * gone, the next one gets a fresh id.
 */
#include "lanewatch_shared/atom.hpp"

#include "trevo/treeutil/paths.hpp"

#include <map>
#include <random>
#include <set>

namespace tollary::plugin::lanewatch {

namespace {

std::multimap<schedule::weak_item, std::shared_ptr<atom_id const>>& atom_registry() {
    static std::multimap<schedule::weak_item, std::shared_ptr<atom_id const>> registry;
    return registry;
}

std::set<std::string>& atom_key_set() {
    static std::set<std::string> keys;
    return keys;
}

// A key already in the set is drawn again. The deleter gives the key back when the last id copy
// sharing it goes, which may be later than the last atom.
std::shared_ptr<std::string const> draw_key() {
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> letter('a', 'z');
    for (;;) {
        std::string key(10, 'a');
        for (auto& c : key) c = static_cast<char>(letter(generator));
        if (atom_key_set().insert(key).second)
            return std::shared_ptr<std::string const>(new std::string(key), [](std::string const* k) {
                atom_key_set().erase(*k);
                delete k;
            });
    }
}

} // namespace

atom_id::atom_id(std::string path) : path_(std::move(path)), key_(draw_key()) {}

atom::atom(schedule::item const& item) : item_(item) {
    auto found = atom_registry().find(item_);
    if (found != atom_registry().end())
        id_ = found->second;
    else
        id_ = std::make_shared<atom_id const>(trevo::treeutil::path(item.element()));
    enrol();
}

atom::atom(atom const& other) : id_(other.id_), item_(other.item_) {
    if (id_) enrol();
}

// The registration moves with the id: the registry entry stays as it is.
atom::atom(atom&& other) noexcept : id_(std::move(other.id_)), item_(std::move(other.item_)) {
    other.id_.reset();
    other.item_ = schedule::weak_item();
}

atom& atom::operator=(atom const& other) {
    if (this == &other) return *this;
    // Must run before id_ and item_ change, since withdraw finds the entry by both.
    if (id_) withdraw();
    id_ = other.id_;
    item_ = other.item_;
    if (id_) enrol();
    return *this;
}

atom& atom::operator=(atom&& other) noexcept {
    // Without this test a self-move would withdraw the entry and then clear its own id.
    if (this == &other) return *this;
    if (id_) withdraw();
    id_ = std::move(other.id_);
    item_ = std::move(other.item_);
    other.id_.reset();
    other.item_ = schedule::weak_item();
    return *this;
}

atom::~atom() {
    if (id_) withdraw();
}

void atom::enrol() { atom_registry().emplace(item_, id_); }

// Removes a single entry: of three atoms sharing an id, two stay registered.
void atom::withdraw() {
    auto& registry = atom_registry();
    auto [first, last] = registry.equal_range(item_);
    for (auto it = first; it != last; ++it) {
        if (it->second == id_) {
            registry.erase(it);
            return;
        }
    }
}

} // namespace tollary::plugin::lanewatch
