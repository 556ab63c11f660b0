#pragma once

// The editing interface of element collections (resource type
// "element_collection") and of single elements ("element_resource"): the
// collection as an Atom feed with POST of new entries, an element as its
// Atom entry (GET, DELETE, entity tag) and as its own representation.
// Elements that are not runnable are 404 to every method.

#include "element_library/asset_entry.hpp"
#include "element_library/runnable_element.hpp"
#include "kerrow/async/asyncore.hpp"
#include "kerrow/http/resource.hpp"
#include "kerrow/net/mime_type.hpp"
#include "trevo/document.hpp"
#include "webhall_core/precondition_watch.hpp"
#include "webhall_core/preview_configuration.hpp"
#include "webhall_core/router.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace boost::asio {
class io_context;
}

namespace tollary::plugin::webhall {

struct parsed_payload;
class feed_in_pieces;
struct tagged_text;

class element_collection_lookup : public preview_server_dependant_lookup {
public:
    element_collection_lookup(preview_configuration_ptr preview, schedule::weak_sequencer engine,
                              kerrow::logger_ptr logger, std::uint32_t maximum_inline_content)
        : preview_server_dependant_lookup(std::move(preview), std::move(engine), std::move(logger)),
          maximum_inline_content_(maximum_inline_content) {}
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;

private:
    std::uint32_t maximum_inline_content_;
};

class element_collection_resource : public kerrow::http::buffered_resource {
public:
    // With a loop the feed is written there in pieces (feed_in_pieces.hpp),
    // else at once; the loop must outlive the resource's answers. With the
    // engine's `core` a posted Atom feed is parsed on its thread pool and
    // built in pieces (collection_manager::post_in_pieces).
    element_collection_resource(preview_configuration_ptr preview, trevo::document doc,
                                std::uint32_t maximum_inline_content, kerrow::logger_ptr context,
                                boost::asio::io_context* loop = nullptr,
                                std::shared_ptr<kerrow::asyncore> core = nullptr);
    ~element_collection_resource() override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;
    void post(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep,
              std::string const& body) override;

private:
    preview_configuration_ptr preview_;
    trevo::document document_;
    std::uint32_t maximum_inline_content_;
    kerrow::logger_ptr context_;
    boost::asio::io_context* loop_;
    std::shared_ptr<kerrow::asyncore> core_;
};

class element_collection_entry_resource : public kerrow::http::buffered_resource {
public:
    // With a loop the entry (and with it the entity tag) is written there
    // in pieces (entry_in_pieces.hpp), else at once; the loop must outlive
    // the resource's answers.
    element_collection_entry_resource(std::shared_ptr<runnable_element> element, std::string collection_path,
                                      preview_configuration_ptr preview, trevo::document doc,
                                      kerrow::logger_ptr context, bool composite_parent,
                                      boost::asio::io_context* loop = nullptr);
    ~element_collection_entry_resource() override;
    // crc32_text of the entry as GET writes it; a GET after the tag sends
    // the text the tag was made of.
    std::string etag(kerrow::http::request_ptr const& req) override;
    // The same in pieces on the loop (at once without one).
    void async_etag(kerrow::http::request_ptr const& req, etag_done done) override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;
    // DELETE and PUT act on what the request's path names when they change
    // the tree (after the tag's pieces, after the body), as a request
    // arriving then would; a precondition must hold then too (412).
    void http_delete(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;
    void put(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep,
             std::string const& body) override;

private:
    runnable_element& element() const;
    std::string entry_text(kerrow::http::request& req) const;
    // The entry's writer in pieces; 404 without an element.
    std::shared_ptr<feed_in_pieces> start_entry(kerrow::http::request& req) const;

    std::shared_ptr<runnable_element> element_;
    // Where the lookup found the element: the path the request names.
    std::string path_;
    std::string collection_path_;
    preview_configuration_ptr preview_;
    trevo::document document_;
    kerrow::logger_ptr context_;
    bool composite_parent_;
    boost::asio::io_context* loop_;
    std::shared_ptr<tagged_text> entry_;
    precondition_watch precondition_;
};

class element_resource_lookup : public preview_server_dependant_lookup {
public:
    using preview_server_dependant_lookup::preview_server_dependant_lookup;
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;
};

class element_resource : public kerrow::http::terminal_resource,
                         public std::enable_shared_from_this<element_resource> {
public:
    // `core`: the engine's loop whose thread pool parses a payload or feed
    // body (parsed on the loop without one), where a feed's replacement is
    // done in pieces (feed_put_pieces).
    element_resource(kerrow::logger_ptr context, std::shared_ptr<runnable_element> element, trevo::document doc,
                     std::string collection_path, preview_configuration_ptr preview, bool reached_through_collection,
                     std::shared_ptr<kerrow::asyncore> core = nullptr);
    ~element_resource() override;
    // crc32_text of the body under an empty base URI; 500 for an
    // incomplete element.
    std::string etag(kerrow::http::request_ptr const& req) override;
    // The same; with `core`, a graphic element's payload or a feed of
    // members (composites, videowalls) in pieces on its loop and its pool
    // (content_in_pieces), the body of a GET written in the same pieces and
    // sent then.
    void async_etag(kerrow::http::request_ptr const& req, etag_done done) override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;
    // On what the request's path names then, a precondition holding then
    // (else 412), as the PUT below.
    void http_delete(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;
    kerrow::http::body_handler_ptr put(kerrow::http::request_ptr const& req,
                                       kerrow::http::reply_ptr const& rep) override;
    void apply_put(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep,
                   std::string const& body);
    // The whole body of a PUT: a payload or an Atom feed is parsed on the
    // pool, then put on the loop into what the request's path names then
    // (the element, another one now there: as a request arriving at that
    // moment; 404 when none), a feed onto a composite, videowall or video
    // element in parts (replace_from_feed_in_parts); anything else is put
    // at once. A precondition (If-Match) must still hold when the tree
    // changes: else 412, nothing changed (precondition_watch).
    void finish_put(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep, std::string body);

private:
    runnable_element& element() const;
    // Under the document lock.
    void put_into(runnable_element& element, kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep,
                  std::string const& body, parsed_payload const* parsed,
                  util::asset_entry::asset_feed_ptr feed = nullptr);
    // Under the document lock: the element the request's path names now
    // (its collection's path in `collection_path`), the precondition
    // holding; null once it answered 404 or 412.
    std::shared_ptr<runnable_element> target_now(kerrow::http::reply& rep, std::string* collection_path = nullptr);
    void put_parsed(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep, std::string const& body,
                    parsed_payload const* parsed);
    void put_feed(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep, std::string body);
    void put_parsed_feed(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep,
                         std::shared_ptr<std::string const> const& body, util::asset_entry::asset_feed_ptr feed);

    kerrow::logger_ptr context_;
    std::shared_ptr<runnable_element> element_;
    // Where the lookup found the element: the path the request names.
    std::string path_;
    trevo::document document_;
    std::string collection_path_;
    preview_configuration_ptr preview_;
    bool reached_through_collection_;
    std::shared_ptr<kerrow::asyncore> core_;
    std::shared_ptr<tagged_text> content_;
    kerrow::http::mime_type content_type_;
    precondition_watch precondition_;
};

// The document of the engine behind a weak reference; 500 "bad_weak_ptr"
// when it is gone.
trevo::document engine_document(schedule::weak_sequencer const& engine);
// The engine's event loop, the same way.
boost::asio::io_context& engine_loop(schedule::weak_sequencer const& engine);
// The engine's loop with its thread pool, the same way.
std::shared_ptr<kerrow::asyncore> engine_core(schedule::weak_sequencer const& engine);

} // namespace tollary::plugin::webhall
