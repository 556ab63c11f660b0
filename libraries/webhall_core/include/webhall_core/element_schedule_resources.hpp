#pragma once

// The elements scheduled at a renderer timecode, over HTTP (resource type
// "element_schedules"): a feed of every profile's schedules, one entry per
// schedule at /PROFILE/ID, and the schedule document at /PROFILE/ID/resource,
// whose DELETE cancels it.

#include "kerrow/http/lookup.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "webhall_core/piece_sizes.hpp"
#include "webhall_core/router.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>

namespace tollary::plugin::webhall {

// The feed of every profile's schedules (the lookup's "/"). With a loop
// its tag and the feed are made there together in pieces of `sizes` (at
// least one entry a piece), from the instant the tag is asked for;
// a GET then sends the feed the tag was made of. Without one, both at
// once. The loop must outlive the resource's answers.
kerrow::http::resource_ptr make_element_schedule_feed(kerrow::logger_ptr logger, trevo::document doc,
                                                      boost::asio::io_context* loop,
                                                      kerrow::piece_sizes const& sizes = entry_feed_pieces);

class element_schedule_lookup : public sequencer_lookup_base {
public:
    using sequencer_lookup_base::sequencer_lookup_base;
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;
};

} // namespace tollary::plugin::webhall
