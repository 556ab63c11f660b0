#pragma once

// What the element, collection and template resources share: entity-tag
// texts, the 400 error, moved replies, payload documents and URIs, the
// posted-payload update, the completeness check, thumbnails, entries
// written from a property table and the profile status of a collection.

#include "element_library/generic_element.hpp"
#include "element_library/payload_texts.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply.hpp"
#include "kerrow/http/request.hpp"
#include "kerrow/net/mime_type.hpp"
#include "kerrow/net/uri_reference.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "morflib/payload.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tollary::plugin {

class graphic_element;

// A visitor that treats the graphic kinds (playlist, quenby and both sarkel
// kinds) alike through visit(graphic_element&).
class runnable_element_common_graphic_visitor : public generic_element_visitor {
public:
    using generic_element_visitor::visit;
    void visit(playlist_element& e) override;
    void visit(sarkel_4layer_element& e) override;
    void visit(sarkel_simple_element& e) override;
    virtual void visit(graphic_element& e) = 0;
};

// Nothing for group, videowall, composite and video elements; the 500
// server_error of an incomplete element otherwise (weather, a graphic
// element without "data", a null element); a reference is as complete as
// what it refers to.
void check_element_completion(generic_element& element);
// check_element_completion raises no server_error.
bool is_element_complete(generic_element& element);

} // namespace tollary::plugin

namespace tollary::plugin::webhall {

class preview_configuration;
class feed_in_pieces;

// The CRC-32 of zlib (reflected 0x04C11DB7, all ones in and out) as an
// unsigned decimal: "0" for "", "891568578" for "abc".
std::string crc32_text(std::string_view text);
// crc32_text of a text given a part at a time (a feed's, in pieces).
class crc32_parts {
public:
    void add(std::string_view part);
    // crc32_text of the parts joined.
    std::string text() const;

private:
    std::uint32_t remainder_ = 0xFFFFFFFFu;
};
// crc32_text of the values concatenated in key order (keys not hashed).
std::string crc32_of_values(std::map<std::string, std::string> const& values);

// What the stream operator writes for the type.
std::string mime_type_text(kerrow::http::mime_type const& type);
// The 400 client error with the message.
kerrow::http::client_error bad_request_error(std::string const& message);


// "&", "<", ">" and the double quote as references; the rest as it is.
std::string escape_href(std::string const& text);
// 301, Location and the page "<html><a href=...>This element has moved
// to: ...</a></html>" (the URI escaped by escape_href).
void reply_element_moved(kerrow::http::reply& rep, kerrow::net::URI const& uri);
// `status` (301, 307), Location and a one-line HTML body naming the URI.
void reply_moved(kerrow::http::reply& rep, kerrow::net::URI const& uri, int status);
inline void reply_redirect(kerrow::http::reply& rep, kerrow::net::URI const& uri, int status) {
    reply_moved(rep, uri, status);
}

// One "payload" element of the types namespace.
class scoped_payload {
public:
    // Start tag with xmlns and model, closed.
    scoped_payload(kerrow::xml::xml_ostream_base& out, std::string const& model_uri);
    // Ends the element.
    ~scoped_payload();
    scoped_payload(scoped_payload const&) = delete;
    scoped_payload& operator=(scoped_payload const&) = delete;
    // Opens "<payload xmlns=..." and leaves the start tag open.
    static void start(kerrow::xml::xml_ostream_base& out);

private:
    kerrow::xml::xml_ostream_base* out_;
};

// "<payload xmlns=\"...\" model=\"...\"></payload>".
std::string empty_payload_document(kerrow::net::URI const& model_uri);

// The "payload_uri" attribute, percent-decoded; empty when unset.
kerrow::net::URI element_payload_uri(generic_element const& element);
inline kerrow::net::URI payload_uri(generic_element const& element) { return element_payload_uri(element); }
// The payload URI, else base/element_collection/<path>[/].
std::string element_payload_link(generic_element const& element, kerrow::net::URI const& base_uri,
                                 bool trailing_slash);

// The template path of a model URI: "/models/morf/a/b" gives "/a/b", a
// relative path stays, any other absolute path and no path give "".
std::string template_path_from_model_uri(std::string const& model_uri);

// A payload text parsed apart from the tree; `ok` false when it does not
// parse (update_element_payload then answers as for the text). With a
// logger (the element's) its field texts are worked out too.
struct parsed_payload {
    morflib::payload payload;
    bool ok = false;
    std::optional<payload_texts> texts;
};
parsed_payload parse_payload(std::string const& payload_text);
parsed_payload parse_payload(std::string const& payload_text, std::shared_ptr<kerrow::logger_base> const& logger);

// A posted payload into the element's data, announced as one
// element_modified; 400 for a payload that does not parse, names no
// template or another template than the element's, or is refused by the
// builder. The caller holds the document lock.
// `parsed`: the text already parsed (parse_payload, off the engine's loop);
// parsed here when null.
void update_element_payload(graphic_element& element, std::string const& payload_text, trevo::document const& doc,
                            bool skip_model_check, parsed_payload const* parsed = nullptr);
// The element is told the negated flag: through a collection entry the
// model is not checked.
inline void apply_payload_to_element(graphic_element& element, std::string const& payload_text,
                                     trevo::document const& doc, bool collection_entry,
                                     parsed_payload const* parsed = nullptr) {
    update_element_payload(element, payload_text, doc, collection_entry, parsed);
}


// Thumbnail properties: "thumbnail_uri", "thumbnail_height", "thumbnail_width".
using property_table = std::map<std::string, std::string>;

// <snapshotrequest xmlns=...><videomoderequest><width/><height/>...
std::string template_snapshot_request_xml(std::string const& height, std::string const& width);
// Thumbnail properties of a master template; a runtime_error is logged at
// 30 on the logger context and leaves out what it stopped.
void add_template_thumbnail_properties(preview_configuration const& preview, trevo::node const& template_node,
                                       property_table& properties, kerrow::net::URI const& base_uri);
// One media:thumbnail (url, then height and width when set); nothing
// without a URL.
void write_media_thumbnail(property_table const& properties, kerrow::xml::xml_ostream_base& out);
// The error document that stands in for a thumbnail: one "detail" per
// line of the error text, empty pieces included.
void write_thumbnail_error(kerrow::xml::xml_ostream_base& out, std::string const& error_text);
// The element with the escaped value; nothing for an empty value.
void write_text_element(std::string const& value, std::string const& name, kerrow::xml::xml_ostream_base& out);
// The Atom entry of a pending element from its properties; a missing key
// reads as empty (and is added, except "keywords").
void write_element_entry_from_properties(kerrow::xml::xml_ostream_base& out, property_table& properties);

// Template feeds and entries (with thumbnails when a preview configuration
// is given).
void write_template_entry(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& entry_uri,
                          kerrow::net::URI const& base_uri, trevo::node const& template_node,
                          std::string const& template_path);
void write_template_entry(preview_configuration const& preview, kerrow::xml::xml_ostream_base& out,
                          kerrow::net::URI const& entry_uri, kerrow::net::URI const& base_uri,
                          trevo::node const& template_node, std::string const& template_path);
// The feed of the templates below the node's "mastertemplates", to be
// written in pieces (answer_feed_in_pieces); it takes the document lock
// itself, and `preview` outlives it.
std::shared_ptr<feed_in_pieces> start_template_feed(kerrow::http::request_ptr const& req, trevo::node const& n);
std::shared_ptr<feed_in_pieces> start_template_feed(preview_configuration const& preview,
                                                    kerrow::http::request_ptr const& req, trevo::node const& n);
void reply_template_entry(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep,
                          trevo::node const& template_node, std::string const& template_path);
void reply_template_entry(preview_configuration const& preview, kerrow::http::request_ptr const& req,
                          kerrow::http::reply_ptr const& rep, trevo::node const& template_node,
                          std::string const& template_path);
void reply_created_template_entry(preview_configuration const& preview, kerrow::http::reply_ptr const& rep,
                                  kerrow::net::URI const& base_uri, kerrow::net::URI const& entry_uri,
                                  trevo::node const& template_node, std::string const& template_path);

// The node named by the text of the node's "active_profile" entry; null
// when that is missing, empty or names nothing.
trevo::node get_active_profile(trevo::node const& n);
// plexo:active_on_profile, loaded and available status and the errors of
// the collection's aggregated progress sets.
void write_element_profile_status(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& base_uri,
                                  trevo::node const& collection_node);

} // namespace tollary::plugin::webhall
