#pragma once

// The elements scheduled at a renderer timecode, over HTTP (resource type
// "element_schedules"): a feed of every profile's schedules, one entry per
// schedule at /PROFILE/ID, and the schedule document at /PROFILE/ID/resource,
// whose DELETE cancels it.

#include "kerrow/http/lookup.hpp"
#include "webhall_core/router.hpp"

namespace tollary::plugin::webhall {

class element_schedule_lookup : public sequencer_lookup_base {
public:
    using sequencer_lookup_base::sequencer_lookup_base;
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;
};

} // namespace tollary::plugin::webhall
