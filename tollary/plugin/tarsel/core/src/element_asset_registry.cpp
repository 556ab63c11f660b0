/*
 * Remembers, by element path, which observers were registered for an element's posts and which
 * entries were recorded for it, in two maps that erase_element clears together. Observers are kept
 * as bare addresses that are compared but not dereferenced, so the registry doesn't keep them
 * alive.
 */
#include "tarsel_core/element_asset_registry.hpp"

namespace tollary::plugin::dramsey3 {

void element_asset_registry::register_observer(std::string const& element_path, asset_entry_observer const* observer) {
    registered_observers_[element_path].insert(observer);
}

bool element_asset_registry::is_registered(std::string const& element_path,
                                           asset_entry_observer const* observer) const {
    auto it = registered_observers_.find(element_path);
    return it != registered_observers_.end() && it->second.count(observer) != 0;
}

void element_asset_registry::record_availability_entry(std::string const& element_path,
                                                       availability_entry_const_ptr entry) {
    created_entries_[element_path].push_back(std::move(entry));
}

// Returns a copy, empty for an unknown path, so a caller can loop over it while the registry
// changes.
std::vector<availability_entry_const_ptr> element_asset_registry::availability_entries(
    std::string const& element_path) const {
    auto it = created_entries_.find(element_path);
    return it == created_entries_.end() ? std::vector<availability_entry_const_ptr>() : it->second;
}

void element_asset_registry::erase_element(std::string const& element_path) {
    created_entries_.erase(element_path);
    registered_observers_.erase(element_path);
}

} // namespace tollary::plugin::dramsey3
