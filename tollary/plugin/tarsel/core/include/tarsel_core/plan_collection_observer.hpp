#pragma once
// Hears what becomes of one playlist's distribution plan entry on the
// service: created (by the plan document), not created, deleted, not
// deleted (by the entry's DELETE). Engine thread.

#include "sequencer/item.hpp"

#include <memory>
#include <string>

namespace tollary::plugin::dramsey3 {

class distribution_plan_entry;

class distribution_plan_collection_observer {
public:
    virtual void plan_entry_created(schedule::item i, std::shared_ptr<distribution_plan_entry> entry) = 0;
    virtual void plan_entry_creation_failed(std::string const& reason) = 0;
    virtual void plan_entry_deleted(std::string const& edit_uri) = 0;
    virtual void plan_entry_deletion_failed(std::string const& reason) = 0;
    virtual ~distribution_plan_collection_observer();

    // The names the plan document calls them by.
    void entry_created(schedule::item i, std::shared_ptr<distribution_plan_entry> entry) {
        plan_entry_created(std::move(i), std::move(entry));
    }
    void entry_failed(std::string const& reason) { plan_entry_creation_failed(reason); }
};

using plan_collection_observer_ptr = std::shared_ptr<distribution_plan_collection_observer>;

} // namespace tollary::plugin::dramsey3
