#pragma once

// The per-request worker of one collection: a posted body (Atom entry,
// Atom feed, payload, MOS item) made into an element of the collection,
// the collection's Atom feed, and for hierarchy collections the atom-insert
// and atom-reorder patches. Collections come in two kinds, named by the
// word that stands in their URLs: "element_collection" (entries by tree
// path) and "hierarchy_collection" (plain groups, entries by "name").

#include "kerrow/async/asyncore.hpp"
#include "kerrow/http/reply.hpp"
#include "kerrow/http/request.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "webhall_core/element_serialisation.hpp"
#include "webhall_core/feed_in_pieces.hpp"
#include "webhall_core/precondition_watch.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace tollary::plugin::webhall {

class preview_configuration;
class collection_manager_impl;

// The refusal of a node the collection may not hold.
class disallow_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class collection_manager {
public:
    // Creates the entry and answers the reply (201, 202 or the error).
    void post(kerrow::http::reply& rep, std::string const& body);
    // The same, an Atom feed parsed on the thread pool of `core` (at once
    // without one) and its elements built in pieces of feed_post_pieces on
    // its loop under the document lock; the group is then added in a piece
    // of its own and answered with its entry in pieces. A piece that throws
    // answers as answer_failure does, nothing added. `rep` is kept until
    // answered; `keep` lives as long as the work (what the manager refers
    // to).
    void post_in_pieces(std::shared_ptr<kerrow::asyncore> const& core, kerrow::http::reply_ptr rep,
                        std::string const& body, std::shared_ptr<void const> keep);
    // The feed text; the 500 server_error with the element library's text
    // when the collection cannot be read. What its entries read beyond
    // their elements is told to `reads`.
    std::string get_feed(std::uint32_t maximum_inline_content, read_hook const& reads = {});
    // The same feed in pieces; the feed's head is written here, under the
    // document lock (the 500 server_error as get_feed). Keeps the manager's
    // state alive; `preview`, given to the manager, must outlive it.
    // `loop`: the one the pieces are written on, where the entries kept for
    // collections not fetched for a while are let go.
    std::shared_ptr<feed_in_pieces> start_feed(std::uint32_t maximum_inline_content,
                                               boost::asio::io_context* loop = nullptr, read_hook reads = {});
    // Under the document lock: the node the request's path names now
    // (null: none).
    trevo::node node_now() const;

protected:
    explicit collection_manager(std::shared_ptr<collection_manager_impl> impl) : impl_(std::move(impl)) {}
    ~collection_manager() = default;

    std::shared_ptr<collection_manager_impl> impl_;
};

class element_collection_manager : public collection_manager {
public:
    element_collection_manager(kerrow::http::request_ptr req, trevo::document doc,
                               preview_configuration const& preview, kerrow::logger_ptr context);
};

class hierarchy_collection_manager : public collection_manager {
public:
    hierarchy_collection_manager(kerrow::http::request_ptr req, trevo::document doc,
                                 preview_configuration const& preview, kerrow::logger_ptr context);
    // atom-insert: 201 with the new entry, or 400 with the patch error.
    void insert(kerrow::http::reply& rep, std::string const& patch);
    // atom-reorder: 204, or 400 with the patch error; true, with the reply
    // unstarted, when the order changed and the representation is
    // preferred: the caller answers 200 with the feed.
    bool reorder(kerrow::http::reply& rep, std::string const& patch, bool prefer_representation);
    // The same in pieces of reorder_pieces on `loop` (the patch parsed on
    // the thread pool of `core`, at once without one; the sources resolved,
    // then the entries moved, each piece under the document lock), then
    // answered: 204, 400 with the patch error, 200 with the feed written in
    // pieces, or as answer_failure does what a piece threw. `rep` is kept
    // until then; `keep` lives as long as the work (what the manager refers
    // to). `precondition` must hold for what the collection's path names at
    // each piece until the first entry moves: else 412, nothing moved.
    void reorder_in_pieces(boost::asio::io_context& loop, std::shared_ptr<kerrow::asyncore> const& core,
                           kerrow::http::reply_ptr rep, std::string const& patch, bool prefer_representation,
                           std::uint32_t maximum_inline_content, std::shared_ptr<void const> keep,
                           precondition_watch precondition = {});
};

// The text after "return=" of the first part of a Prefer value (parts at
// ",", spaces removed) that has one; "" when none.
std::string parse_prefer_return(std::string const& value);

} // namespace tollary::plugin::webhall
