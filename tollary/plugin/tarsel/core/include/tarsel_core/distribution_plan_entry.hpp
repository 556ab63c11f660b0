#pragma once
// A distribution plan entry on the media asset service: the service's
// reply to its creation, and the interface through which the plug-in acts
// on an entry once it exists.

#include "tarsel_core/availability_entry.hpp"

#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace tollary::plugin::dramsey3 {

// What the plug-in needs of the created entry; each field empty when the
// reply lacks it.
struct distribution_plan_entry_info {
    std::string bundle_uri; // app:collection href inside mam:distributionplan
    std::string edit_uri;   // link rel="edit" href
    std::string expires;    // mam:expires, as text
};

// Never throws: a body that is not XML is three level-20 records (the last
// one the body) and an empty record. Any thread.
distribution_plan_entry_info parse_distribution_plan_entry(std::string const& text, kerrow::logger_ptr const& logger);

class asset_entry_observer;
class distribution_plan_collection_observer;
class operation_reporter;

// One asset to post into a plan's bundle.
struct asset_post {
    std::string entry_xml; // the Atom entry posted
    std::string asset_id;  // for the log lines only
    // 0: a video clip, whose own asset entry is then followed; any other
    // value (1: an image) is not followed.
    std::int32_t kind = 0;
};

// A created plan entry, held through a shared pointer.
class distribution_plan_entry {
public:
    // Posts an asset's entry into the entry's bundle.
    virtual void add_asset(schedule::item i, asset_post const& post, std::shared_ptr<asset_entry_observer> observer) = 0;
    // Deletes an asset from the bundle.
    virtual void delete_asset(schedule::item i, availability_entry_const_ptr entry,
                              std::shared_ptr<operation_reporter> reporter) = 0;
    // Deletes the plan entry itself.
    virtual void delete_plan_entry(schedule::item i,
                                   std::shared_ptr<distribution_plan_collection_observer> observer) = 0;
    virtual ~distribution_plan_entry();
};

} // namespace tollary::plugin::dramsey3
