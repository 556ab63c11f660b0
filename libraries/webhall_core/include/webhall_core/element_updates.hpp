#pragma once

// Elements changed in place by a PUT: through a collection entry (an Atom
// entry: fields, or a rebuild from inline content) and through the element
// resource (a payload for graphic elements, an Atom feed for video,
// composite and videowall elements). What may change per kind is in
// libraries/webhall_core/README.md.

#include "element_library/asset_entry.hpp"
#include "element_library/element_collection.hpp"
#include "element_library/generic_element.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply.hpp"
#include "kerrow/http/request.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "webhall_core/feed_replacement.hpp"
#include "webhall_core/preview_configuration.hpp"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tollary::plugin::webhall {

struct parsed_payload;

using util::asset_entry::asset_entry;

// A client's feed that cannot stand where the element stood; no HTTP
// error of its own: the element resource answers it with 400 and the text.
class pimpl_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The 501 "Not Implemented" error with the message.
kerrow::http::client_error not_implemented_error(std::string const& message);

// Field writers: every attribute is written, so an absent field clears it.
void set_description_from_entry(generic_element& e, asset_entry const& entry);
// The terms of the categories without label and scheme, in order, joined
// with " ".
void set_keywords_from_entry(generic_element& e, asset_entry const& entry);
// channel, description, keywords.
void set_common_fields_from_entry(generic_element& e, asset_entry const& entry);
// duration, take_duration (both the duration), director_duration,
// plexo_program (the channel), alternative_concept, the common fields.
void set_graphic_fields_from_entry(generic_element& e, asset_entry const& entry);

enum class entry_fields { graphic, common, description };
// The writer, then touch; the element's path.
std::string update_fields_from_entry(generic_element& e, asset_entry const& entry, entry_fields fields);

enum class rebuilt_kind { graphic, composite, videowall };
// A new element built from the entry, named as the old one, of the kind
// (else 400 and the collection unchanged), its fields written, put in the
// old one's place.
std::shared_ptr<generic_element> rebuild_element_from_entry(generic_element& old, trevo::document const& doc,
                                                            asset_entry& entry, element_collection* collection,
                                                            rebuilt_kind kind,
                                                            std::shared_ptr<kerrow::logger_base> const& context);

// PUT of an Atom entry to a collection entry. The caller holds the
// document lock; `result_path` then names the element as it stands.
class update_element_collection_entry_visitor : public generic_element_visitor {
public:
    update_element_collection_entry_visitor(trevo::document doc, std::string body, element_collection* collection,
                                            std::shared_ptr<kerrow::logger_base> context);
    TOLLARY_ELEMENT_VISITS_OVERRIDDEN

    std::string const& result_path() const { return result_path_; }

private:
    std::shared_ptr<asset_entry> parse() const;
    void update_graphic(generic_element& e);
    void update_rebuildable(generic_element& e, rebuilt_kind kind);

    trevo::document document_;
    std::string body_;
    element_collection* collection_;
    std::shared_ptr<kerrow::logger_base> context_;
    std::string result_path_;
};

// What both collection-entry resources do with a PUT body, under the
// document lock: the visitor over the element, with the element collection
// above it; the path of the element as it now stands.
std::string put_entry(trevo::document const& doc, generic_element& element, std::string const& body,
                      std::shared_ptr<kerrow::logger_base> const& context);
// 200 with the Atom entry of the element at the path (the fallback when
// the path names nothing).
void reply_entry_at(kerrow::http::request& req, kerrow::http::reply& rep, trevo::document const& doc,
                    preview_configuration const& preview, std::string const& path, generic_element& fallback,
                    std::shared_ptr<kerrow::logger_base> const& context);

// PUT to the element resource; writes the reply itself. The caller holds
// the document lock.
class update_to_element_resource_visitor : public generic_element_visitor {
public:
    update_to_element_resource_visitor(std::shared_ptr<generic_element> element,
                                       kerrow::http::request_ptr const& request, kerrow::http::reply_ptr const& reply,
                                       std::string element_path, std::string body, preview_configuration_ptr preview,
                                       trevo::document const& doc, bool collection_entry,
                                       std::shared_ptr<kerrow::logger_base> context);
    TOLLARY_ELEMENT_VISITS_OVERRIDDEN

    // The payload PUT of a graphic element (the visited one: for a
    // reference, its target).
    void update_payload(generic_element& visited);
    // The body as parsed ahead (kept by the caller until the visit ends).
    void use_parsed(parsed_payload const* parsed) { parsed_ = parsed; }
    // A feed parsed ahead: a composite, videowall or video element visited
    // as itself (not through a reference) takes it in parts
    // (replace_from_feed_in_parts).
    void use_parsed_feed(util::asset_entry::asset_feed_ptr feed, feed_replacement_request in_parts) {
        feed_ = std::move(feed);
        in_parts_ = std::move(in_parts);
    }
    // The entry answered to a payload PUT through the collection written
    // in pieces on `loop` (entry_in_pieces) from the tree as the PUT left
    // it: the same status, type and bytes as written at once.
    void answer_on(boost::asio::io_context* loop) { loop_ = loop; }

private:
    void replace(generic_element& e, bool videowall);

    std::shared_ptr<generic_element> element_;
    kerrow::http::request_ptr const& request_;
    kerrow::http::reply_ptr const& reply_;
    trevo::document const& document_;
    preview_configuration_ptr preview_;
    std::string element_path_;
    std::string body_;
    bool collection_entry_;
    std::shared_ptr<kerrow::logger_base> context_;
    parsed_payload const* parsed_ = nullptr;
    util::asset_entry::asset_feed_ptr feed_;
    std::optional<feed_replacement_request> in_parts_;
    boost::asio::io_context* loop_ = nullptr;
};

// True when it answered 415: the request is no Atom feed.
bool check_feed_media_type(kerrow::http::request& req, kerrow::http::reply& rep);
// A group, composite or videowall element built from the feed, named and
// described as given; pimpl_error for a feed that does not parse or build.
std::shared_ptr<generic_element> build_element_from_feed(std::string const& name, std::string const& description,
                                                         trevo::document const& doc, std::string const& body,
                                                         std::shared_ptr<kerrow::logger_base> const& context);
// The element collection above the element; the 500 server_error when
// there is none.
std::shared_ptr<element_collection> containing_collection(trevo::document const& doc, generic_element& element,
                                                          std::shared_ptr<kerrow::logger_base> const& context);
// The new element in the old one's place, announced; the element now at
// the old path.
std::shared_ptr<generic_element> replace_in_collection(element_collection& collection, generic_element& old_element,
                                                       std::shared_ptr<generic_element> const& new_element,
                                                       trevo::document const& doc,
                                                       std::shared_ptr<kerrow::logger_base> const& context);
// 200 with the element's Atom entry.
void reply_element_entry(kerrow::http::request& req, kerrow::http::reply& rep, trevo::document const& doc,
                         preview_configuration const& preview, generic_element& element);
// The video, composite or videowall PUT: the feed's element of the kind
// (composite or videowall) replaces the old one.
void replace_from_feed(generic_element& element, kerrow::http::request& req, kerrow::http::reply& rep,
                       std::string const& body, trevo::document const& doc, preview_configuration const& preview,
                       std::shared_ptr<kerrow::logger_base> const& context, bool videowall);

} // namespace tollary::plugin::webhall
