#pragma once

// "running_collection": ?profile=P&externalId=X[&lookupPrimary=true] gives
// a 301 to the element with that external id in the playlist the profile
// is running, under "element_collection" or "playout_entry". With the
// engine's loop the playlist's finds are readied in pieces first (its
// index by the id attribute read a part at a time), the element then found
// at once.

#include "element_library/element_collection.hpp"
#include "kerrow/http/resource.hpp"
#include "trevo/document.hpp"
#include "webhall_core/router.hpp"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>

namespace tollary::plugin::webhall {

class running_collection_lookup : public sequencer_lookup_base {
public:
    using sequencer_lookup_base::sequencer_lookup_base;
    ~running_collection_lookup() override;
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;
};

class running_collection_resource : public kerrow::http::terminal_resource {
public:
    // Without a loop the answer is made at once.
    running_collection_resource(trevo::document doc, kerrow::logger_ptr context,
                                boost::asio::io_context* loop = nullptr);
    ~running_collection_resource() override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;

private:
    trevo::document document_;
    kerrow::logger_ptr context_;
    boost::asio::io_context* loop_;
};

// The running playlist of one profile, for one request.
class running_playlist {
public:
    running_playlist(trevo::document doc, std::string profile, kerrow::logger_ptr context);
    // Reads the configuration and builds the collection (404 when the
    // profile runs none); with primary_only, groups only.
    void open(bool primary_only);
    // The tree path of the element with that external id (404 when none).
    std::string find_element_path(std::string const& external_id);
    // Once open, under the lock: what readies the finds in pieces.
    std::unique_ptr<find_preparation> prepare_finds();

private:
    trevo::document document_;
    std::string profile_;
    std::shared_ptr<element_collection> collection_;
    kerrow::logger_ptr context_;
};

// "element_collection", or "playout_entry" for a path that is no element
// of a collection (or, with primary_only, not made by the element builder).
std::string element_kind_for_path(trevo::document const& doc, std::string const& path, bool primary_only,
                                  kerrow::logger_ptr const& context);

} // namespace tollary::plugin::webhall
