#pragma once

// The default templates below "/system/default-templates", read only
// (resource type "default-templates"): the collection as a template feed,
// each template as an Atom entry.

#include "kerrow/http/lookup.hpp"
#include "webhall_core/router.hpp"

namespace tollary::plugin::webhall {

class default_template_collection_lookup : public sequencer_lookup_base {
public:
    using sequencer_lookup_base::sequencer_lookup_base;
    // "" or "/" the feed, "/a/b" the template at
    // /system/default-templates/a/b; a longer path ending in "/" or naming
    // nothing is 404.
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;
};

} // namespace tollary::plugin::webhall
