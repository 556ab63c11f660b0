#pragma once
// Availability entries of the media asset service (where the published
// copies of one asset stand) and distribution bundles (the feed of the
// entries of one distribution plan), and their readers.

#include "tarsel_core/published_derivative.hpp"

#include "kerrow/log/logger.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tollary::plugin::dramsey3 {

// Every field the document does not supply stays empty.
struct availability_entry {
    std::string edit_uri;              // link rel="edit"
    std::string asset_uri;             // mam:asset href
    std::string self_uri;              // link rel="self"
    std::string distribution_plan_uri; // link rel="distributionplan"
    std::string monitor_uri;           // link rel="monitor"
    std::string id;                    // atom:id
    std::vector<published_derivative_ptr> published_derivatives; // document order
};

using availability_entry_ptr = std::shared_ptr<availability_entry>;
using availability_entry_const_ptr = std::shared_ptr<availability_entry const>;

// The entries of a bundle feed, in document order, one per asset.
using distribution_bundle = std::vector<availability_entry_ptr>;
using distribution_bundle_ptr = std::shared_ptr<distribution_bundle>;

// The readers never throw for what the service sends: a body that is not
// XML is one level-20 record and an empty result; unreadable progress
// numbers are level-50 records and the derivative's warning. Elements are
// matched by namespace URI and local name. No state: any thread, also
// concurrently.

// Every top-level atom:entry is read into the one (never null) result.
availability_entry_ptr parse_availability_entry(std::string const& text, kerrow::logger_ptr const& logger);
// The entries of every top-level atom:feed that name an asset, the first
// one of each asset only.
distribution_bundle_ptr parse_distribution_bundle(std::string const& text, kerrow::logger_ptr const& logger);

} // namespace tollary::plugin::dramsey3
