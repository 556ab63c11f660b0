#pragma once

// Two read-only resources: any element of the tree as one Atom entry
// (resource type "playout_entry", with an entity tag), and a pending
// element that clients poll until it exists (type "pending_element": 204
// while its node says exists="no", then 303 to its element-collection URI).

#include "kerrow/http/request.hpp"
#include "kerrow/http/resource.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "webhall_core/router.hpp"

#include <string>

namespace tollary::plugin::webhall {

// The element's tree path from the request path and the base URI's path:
// below the base, "/playout_entry/<path>" gives "/<path>"; anything else
// is the 400 "The URL is not recognized as an playout-entry resource.".
std::string playout_entry_element_path(std::string const& request_path, std::string const& base_path);

// The entry of the element the request names; the caller holds the lock.
void write_playout_entry(kerrow::xml::xml_ostream_base& out, trevo::document const& doc, kerrow::http::request& req,
                         kerrow::logger_ptr const& logger);

class playout_entry_lookup : public sequencer_lookup_base {
public:
    using sequencer_lookup_base::sequencer_lookup_base;
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;
};

class playout_entry_resource : public kerrow::http::terminal_resource {
public:
    playout_entry_resource(trevo::document doc, kerrow::logger_ptr logger);
    ~playout_entry_resource() override;
    // The CRC-32 of the entry as a signed decimal.
    std::string etag(kerrow::http::request_ptr const& req) override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;

private:
    trevo::document document_;
    kerrow::logger_ptr logger_;
};

class pending_lookup : public sequencer_lookup_base {
public:
    using sequencer_lookup_base::sequencer_lookup_base;
    // The node at the path; 404 with an empty message when there is none.
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;
};

class pending_element_resource : public kerrow::http::terminal_resource {
public:
    pending_element_resource(trevo::node node, kerrow::logger_ptr logger);
    ~pending_element_resource() override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;

private:
    trevo::node node_;
    kerrow::logger_ptr logger_;
};

} // namespace tollary::plugin::webhall
