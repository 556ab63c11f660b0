/*
 * Mirrors the name and value attributes of a node's element children in a map with a mutex of its
 * own. The constructor copies the children and then registers as a listener; from there the
 * callbacks keep the map in step until the destructor unregisters. The node has to be locked
 * afresh for each use, and a callback that cannot get it changes nothing.
 */
#include "plexogateway/trevo_synced_map.hpp"

namespace tollary::plugin::gateway {

namespace {

bool is_element(trevo::node const& n) { return n && n->type() == trevo::node_types::element_node; }

} // namespace

trevo_synced_map::trevo_synced_map(trevo::node const& watched) : watched_(watched) {
    // Without a node the map stays empty and is never registered.
    if (!watched) return;
    for (trevo::node_impl* child : watched->children())
        if (is_element(child)) values_[child->get_attribute("name")] = child->get_attribute("value");
    watched->add_child_listener(this);
}

trevo_synced_map::trevo_synced_map(trevo_synced_map&& other) : trevo::read_only_listener() {
    {
        std::lock_guard guard(other.mutex_);
        values_ = std::move(other.values_);
        // A moved-from map may still hold entries; clearing makes the source surely empty.
        other.values_.clear();
    }
    watched_ = other.watched_;
    // The moved-from object keeps its own registration until it is destroyed.
    if (trevo::node n = watched_.try_lock()) n->add_child_listener(this);
}

trevo_synced_map::~trevo_synced_map() {
    if (trevo::node n = watched_.try_lock()) n->remove_child_listener(this);
}

std::optional<std::string> trevo_synced_map::find(std::string const& key) const {
    std::lock_guard guard(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::pair<std::string, std::string>> trevo_synced_map::entries() const {
    // The result is a copy, so the caller can walk it while changes keep arriving.
    std::lock_guard guard(mutex_);
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(values_.size());
    for (auto const& entry : values_) out.emplace_back(entry.first, entry.second);
    return out;
}

void trevo_synced_map::store(trevo::node const& child) {
    // Read before locking, so the mutex is held for the map alone; a name already present gets the
    // new value.
    std::string name = child->get_attribute("name");
    std::string value = child->get_attribute("value");
    std::lock_guard guard(mutex_);
    values_[std::move(name)] = std::move(value);
}

void trevo_synced_map::child_inserted(trevo::node const& parent, trevo::node const& child) {
    trevo::node watched = watched_.try_lock();
    // Only direct children belong in the map, not nodes deeper down.
    if (!watched || parent != watched || !is_element(child)) return;
    store(child);
}

void trevo_synced_map::child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const&) {
    trevo::node watched = watched_.try_lock();
    if (!watched || parent != watched || !is_element(child)) return;
    std::string const name = child->get_attribute("name");
    std::lock_guard guard(mutex_);
    values_.erase(name);
}

void trevo_synced_map::attribute_changed(trevo::node const& n, std::string const& name, std::string const&,
                                         std::string const&) {
    trevo::node watched = watched_.try_lock();
    // Of a direct child's attributes, only a change of the value is followed.
    if (!watched || !n || n->parent() != watched.get() || name != "value") return;
    store(n);
}

} // namespace tollary::plugin::gateway
