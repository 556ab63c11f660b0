#pragma once

// The directory tree below "/directory" (resource type "ec_directory"):
// every directory an Atom feed, every entry an Atom entry; folders made by
// posting an Atom entry, playlists (kept below "/storage/playlists") by
// posting a playlist payload with a Slug; entries read and deleted. Also
// the entry writers shared with the show resource and the lookup of a
// show's directory entry.

#include <boost/asio/io_context.hpp>

#include "kerrow/http/resource.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/net/uri_reference.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "trevo/node.hpp"
#include "webhall_core/feed_in_pieces.hpp"
#include "webhall_core/router.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace tollary::plugin::webhall {

enum class directory_entry_kind { show, playlist, directory };

// show: the entry name ends in ".show"; playlist: tag "ref" or "playlist";
// else directory.
directory_entry_kind classify_directory_entry(trevo::node const& entry);
// What the entry stands for: a reference's target, a playlist itself, the
// node at the path of another element's text (null without children).
trevo::node resolve_directory_entry_target(trevo::node const& entry);

// The label lower-cased with every " " written "_".
std::string category_term(std::string const& label);

// Writers (the caller holds the document lock; they store a missing
// "atomid", "updated" and "author" on the nodes they read).
void write_directory_entry(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& entry_uri,
                           kerrow::net::URI const& base_uri, trevo::node const& entry,
                           kerrow::logger_ptr const& logger);
void write_element_collection_entry(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& entry_uri,
                                    kerrow::net::URI const& base_uri, std::string const& description,
                                    trevo::node const& entry, kerrow::logger_ptr const& logger);
void write_unresolved_directory_entry(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& entry_uri,
                                      std::string const& name, trevo::node const& entry);
void write_collection_type_categories(kerrow::xml::xml_ostream_base& out, trevo::node const& n,
                                      kerrow::logger_ptr const& logger);
// plexo:empty "true" / "false".
void write_plexo_empty(kerrow::xml::xml_ostream_base& out, bool empty);
void write_empty_flag(kerrow::xml::xml_ostream_base& out, trevo::node const& n);

// A folder's feed (the entries of its element children), to be written in
// pieces (answer_feed_in_pieces); takes the lock itself, as each piece does.
std::shared_ptr<feed_in_pieces> start_directory_feed(kerrow::net::URI const& feed_uri, kerrow::net::URI const& base_uri,
                                                     trevo::node const& directory, kerrow::logger_ptr const& logger);

// The parent of the first text node below "/directory/shows" (document
// order) whose value ends with show_path; null when none. Many shows are
// looked up in an index of their texts the folder keeps
// (trevo::subtree_index), not walked.
trevo::node find_show_directory_entry(trevo::node const& root, std::string const& show_path);
// Readies find_show_directory_entry a piece at a time (the index read in
// parts): true once ready. Under the lock.
bool prepare_show_lookups(trevo::node const& root, std::chrono::steady_clock::time_point deadline,
                          boost::asio::io_context* loop = nullptr);

class directory_lookup : public sequencer_lookup_base {
public:
    using sequencer_lookup_base::sequencer_lookup_base;
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;
};

class directory_resource : public kerrow::http::terminal_resource {
public:
    // The feed is written in pieces on `loop` (the engine's).
    directory_resource(trevo::node directory, kerrow::logger_ptr logger, boost::asio::io_context& loop);
    ~directory_resource() override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;
    kerrow::http::body_handler_ptr post(kerrow::http::request_ptr const& req,
                                        kerrow::http::reply_ptr const& rep) override;
    kerrow::http::body_handler_ptr put(kerrow::http::request_ptr const& req,
                                       kerrow::http::reply_ptr const& rep) override;

private:
    // False, with 403 answered, for a directory outside what may change.
    bool writable(kerrow::http::reply& rep) const;

    trevo::node directory_;
    kerrow::logger_ptr logger_;
    boost::asio::io_context& loop_;
};

class directory_entry_resource : public kerrow::http::terminal_resource {
public:
    directory_entry_resource(trevo::node entry, kerrow::logger_ptr logger);
    ~directory_entry_resource() override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;
    void http_delete(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;

private:
    trevo::node entry_;
    kerrow::logger_ptr logger_;
};

} // namespace tollary::plugin::webhall
