#pragma once
// How one asset hears about itself: the reply to its post, the versions of
// its availability entry and of its own Atom entry. Implemented by the
// asset availability objects; called on the engine thread.

#include "tarsel_core/availability_entry_provider.hpp"

#include "sequencer/item.hpp"

#include <memory>
#include <string>

namespace tollary::plugin::dramsey3 {

class asset_entry_observer : public availability_entry_observer {
public:
    // The service created the asset's availability entry (null when its
    // reply could not be read).
    virtual void asset_added(schedule::item i, availability_entry_const_ptr entry) = 0;
    virtual void asset_not_added(std::string const& reason) = 0;
    // The asset's Atom entry, already pruned.
    virtual void asset_entry_updated(std::string const& xml) = 0;
    virtual void asset_entry_failed(std::string const& reason) = 0;
};

using asset_entry_observer_ptr = std::shared_ptr<asset_entry_observer>;

} // namespace tollary::plugin::dramsey3
