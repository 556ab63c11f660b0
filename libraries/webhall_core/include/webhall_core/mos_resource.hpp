#pragma once

// "mos": from the MOS ids of a playlist or element (query parameters
// ncsID, roID, storyID, itemID, objID) a 301 to its element-collection URI.

#include "kerrow/http/resource.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "webhall_core/router.hpp"

#include <stdexcept>

namespace tollary::plugin::webhall {

// Missing or empty ids; answered 400 with the text.
class mos_request_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class mos_lookup : public sequencer_lookup_base {
public:
    using sequencer_lookup_base::sequencer_lookup_base;
    ~mos_lookup() override;
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;
};

class mos_resource : public kerrow::http::terminal_resource {
public:
    explicit mos_resource(trevo::document doc);
    ~mos_resource() override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;

private:
    trevo::document document_;
};

// The playlist "/storage/playlists/<ncsID>/<roID as the MOS side names
// it: "/" and "%" encoded>" or its
// element "elements/<storyID>/<itemID>"; null when missing. Call under
// the document lock.
trevo::node find_mos_element(trevo::document const& doc, kerrow::http::request& req);
// No objID asked, or the element's "obj_id" is exactly it.
bool matches_obj_id(trevo::node const& element, kerrow::http::request& req);

} // namespace tollary::plugin::webhall
