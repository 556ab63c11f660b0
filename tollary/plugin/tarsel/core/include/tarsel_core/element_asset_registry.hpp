#pragma once
// What the plug-in knows of the assets of each element of a playlist,
// keyed by the element's path: which availability objects work for it and
// which availability entries the service created for it (deleted again
// when the element goes). Owned by the playlist's entry manager and shared
// with its availability objects. Engine thread; no lock.

#include "tarsel_core/availability_entry.hpp"

#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tollary::plugin::dramsey3 {

class asset_entry_observer;

class element_asset_registry {
public:
    // Observers are identities only: the registry never owns or calls them.
    void register_observer(std::string const& element_path, asset_entry_observer const* observer);
    bool is_registered(std::string const& element_path, asset_entry_observer const* observer) const;
    // Appended, in the order recorded.
    void record_availability_entry(std::string const& element_path, availability_entry_const_ptr entry);
    // Empty for an unknown path.
    std::vector<availability_entry_const_ptr> availability_entries(std::string const& element_path) const;
    // Forgets both the path's observers and its entries.
    void erase_element(std::string const& element_path);

private:
    std::map<std::string, std::vector<availability_entry_const_ptr>> created_entries_;
    std::unordered_map<std::string, std::unordered_set<asset_entry_observer const*>> registered_observers_;
};

} // namespace tollary::plugin::dramsey3
