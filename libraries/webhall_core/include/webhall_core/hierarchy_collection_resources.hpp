#pragma once

// Plain groups as AtomPub collections (resource type
// "hierarchy_collection"): a path ending in "/" is the group itself (feed,
// POST, atom-insert and atom-reorder PATCH), a path without it one entry
// of its parent group by "name" (GET, DELETE).

#include "element_library/generic_element.hpp"
#include "kerrow/async/asyncore.hpp"
#include "kerrow/http/resource.hpp"
#include "kerrow/os/memory_give_back.hpp"
#include "trevo/document.hpp"
#include "webhall_core/feed_checksum.hpp"
#include "webhall_core/precondition_watch.hpp"
#include "webhall_core/preview_configuration.hpp"
#include "webhall_core/router.hpp"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace tollary::plugin::webhall {

class hierarchy_collection_lookup : public preview_server_dependant_lookup {
public:
    hierarchy_collection_lookup(preview_configuration_ptr preview, schedule::weak_sequencer engine,
                                kerrow::logger_ptr logger, std::uint32_t maximum_inline_content)
        : preview_server_dependant_lookup(std::move(preview), std::move(engine), std::move(logger)),
          maximum_inline_content_(maximum_inline_content) {}
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;

private:
    std::uint32_t maximum_inline_content_;
};

class hierarchy_collection_resource : public kerrow::http::buffered_resource {
public:
    // With a loop the feed (and with it the entity tag), a reorder and its
    // answer are done there in pieces (feed_in_pieces.hpp); the loop must
    // outlive the resource's answers. With the engine's `core` a reorder's
    // patch is parsed on its thread pool.
    hierarchy_collection_resource(preview_configuration_ptr preview, trevo::document doc,
                                  std::uint32_t maximum_inline_content, kerrow::logger_ptr context,
                                  boost::asio::io_context* loop = nullptr,
                                  std::shared_ptr<kerrow::asyncore> core = nullptr);
    ~hierarchy_collection_resource() override;
    // The CRC text of the feed as GET writes it, made only when the request
    // shows it (GET, HEAD) or has a precondition (If-Match, If-None-Match);
    // else "". A GET then sends the text the tag was made of.
    std::string etag(kerrow::http::request_ptr const& req) override;
    // The same in pieces on the loop (at once without one).
    void async_etag(kerrow::http::request_ptr const& req, etag_done done) override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;
    void options(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;
    // POST and PATCH change the group the path names once the body is
    // read; a precondition must hold for it then (precondition_watch), else
    // 412 and nothing changed.
    void post(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep,
              std::string const& body) override;
    void patch(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep,
               std::string const& body) override;

private:
    preview_configuration_ptr preview_;
    trevo::document document_;
    std::uint32_t maximum_inline_content_;
    kerrow::logger_ptr context_;
    boost::asio::io_context* loop_;
    std::shared_ptr<kerrow::asyncore> core_;
    std::shared_ptr<tagged_text> feed_;
    precondition_watch precondition_;
};

class hierarchy_collection_entry_resource : public kerrow::http::buffered_resource {
public:
    // `path`: the request's, that named the element.
    hierarchy_collection_entry_resource(std::shared_ptr<generic_element> element, preview_configuration_ptr preview,
                                        std::string path, trevo::document doc, kerrow::logger_ptr context);
    ~hierarchy_collection_entry_resource() override;
    std::string etag(kerrow::http::request_ptr const& req) override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;
    // DELETE and PUT act on what the path names when they change the tree
    // (PUT: once its body is read), a precondition holding then (else 412).
    void http_delete(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;
    void put(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep,
             std::string const& body) override;

private:
    std::string entry_text(kerrow::http::request& req) const;
    // Under the document lock: the element the path names now, the
    // precondition holding; null once it answered 404 or 412.
    std::shared_ptr<generic_element> target_now(kerrow::http::reply& rep) const;

    std::shared_ptr<generic_element> element_;
    preview_configuration_ptr preview_;
    std::string path_;
    trevo::document document_;
    kerrow::logger_ptr context_;
    precondition_watch precondition_;
};

// The Accept-Patch value of hierarchy collections.
std::string accept_patch_value();

} // namespace tollary::plugin::webhall
