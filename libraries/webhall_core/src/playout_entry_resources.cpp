/*
 * Renders a playout entry as an Atom entry and answers requests for an element that may not exist
 * yet. The lookups build a resource per request under the document they serve. Both the GET and
 * the entity tag of a playout entry go through the same writer, so the tag follows the text a
 * client would receive. The pending resource answers 204 until its node stops being marked as
 * missing, then redirects to the finished element. Tree reads in the resource methods happen under
 * a document lock taken there, and the writer relies on that lock being held.
 */
#include "webhall_core/playout_entry_resources.hpp"

#include "kerrow/net/percent_encoding.hpp"
#include "webhall_core/element_helpers.hpp"
#include "webhall_core/resource_helpers.hpp"

#include "element_library/element_factory.hpp"
#include "kerrow/http/accept.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow_atom/syndication.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/utils/identifiers.hpp"
#include "trevo_http/trevohttp.hpp"

#include <cstdint>
#include <regex>
#include <sstream>

namespace tollary::plugin::webhall {

namespace tu = trevo::treeutil;
namespace syn = kerrow::atom::syndication;
using kerrow::http::reply_ptr;
using kerrow::http::request_ptr;

namespace {

// The path below the base path ("/app/" or "/" or ""), with its leading "/".
std::string below_base(std::string const& path, std::string base) {
    // Trailing slashes go first so that "/app/" and "/app" behave alike, and "/" becomes empty and
    // strips nothing.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    // The comparison includes the slash after the base. With base "/app", "/app/playout_entry/x"
    // becomes "/playout_entry/x", while "/apple/x" is returned whole.
    if (!base.empty() && path.rfind(base + "/", 0) == 0)
        return path.substr(base.size());
    return path;
}

} // namespace

// Turns a request path into a tree path. With base "/app/", "/app/playout_entry/storage/a" gives
// "/storage/a". At least one character must follow "/playout_entry/", otherwise the request is
// refused as a bad request.
std::string playout_entry_element_path(std::string const& request_path, std::string const& base_path) {
    static std::regex const pattern("^/playout_entry/(.+)");
    std::string const path = below_base(request_path, base_path);
    std::smatch match;
    if (!std::regex_search(path, match, pattern))
        throw bad_request_error("The URL is not recognized as an playout-entry resource.");
    return "/" + match[1].str();
}

// Writes the entry from the current tree, so the caller must hold the document lock. The element
// path comes from the request URI, not from a stored node, which means the node is looked up again
// on each call.
void write_playout_entry(kerrow::xml::xml_ostream_base& out, trevo::document const& doc, kerrow::http::request& req,
                         kerrow::logger_ptr const& logger) {
    kerrow::net::URI const uri = req.uri();
    kerrow::net::URI const base = req.base_uri();
    std::string const element_path = playout_entry_element_path(uri.get_path(), base.get_path());
    trevo::node const n = get_entry_or_not_found(doc, element_path);
    std::shared_ptr<generic_element> const element = create_element(n, logger);
    // The node's own author: the library's stand-in ("Unknown Author") is no author.
    std::string const author = element->get_attribute("author");
    std::string const name = element->get_name();
    // The self link: the base joined with the path below it.
    std::string self = base.string();
    while (!self.empty() && self.back() == '/')
        self.pop_back();
    self += below_base(uri.get_path(), base.get_path());
    syn::scoped_entry e(out);
    e.author(author.empty() ? default_author_name() : author);
    e.title(name.empty() ? "Untitled element" : name);
    e.updated(element->get_updated());
    syn::scoped_link(out, self).rel("self").type("application/atom+xml;type=entry");
    e.id(trevo::utils::acquire_atom_id(n));
    e.summary(element->get_description());
}

// The path argument is ignored because the writer later derives the element from the request URI.
kerrow::http::resource_ptr playout_entry_lookup::lookup(std::string const&, kerrow::http::request::query_map const&) {
    return std::make_shared<playout_entry_resource>(get_document(), logger_);
}

playout_entry_resource::playout_entry_resource(trevo::document doc, kerrow::logger_ptr logger)
    : terminal_resource(kerrow::http::GET | kerrow::http::OPTIONS), document_(std::move(doc)),
      logger_(std::move(logger)) {}

playout_entry_resource::~playout_entry_resource() = default;

// Renders the complete entry and uses its CRC-32 as the tag, so computing a tag costs as much as
// producing the body.
std::string playout_entry_resource::etag(request_ptr const& req) {
    trevo::document_lock lock(document_);
    std::ostringstream text;
    {
        // The writer is destroyed at the end of this inner scope, before the text is read, so
        // anything it still emits on closing is included.
        kerrow::xml::xml_ostream out(text);
        write_playout_entry(out, document_, *req, logger_);
    }
    // The checksum is printed as a signed 32-bit number: 4294967295 becomes "-1", and values up to
    // 2147483647 stay as they are.
    auto const crc = static_cast<std::uint32_t>(std::stoul(crc32_text(text.str())));
    return std::to_string(static_cast<std::int32_t>(crc));
}

void playout_entry_resource::get(request_ptr const& req, reply_ptr const& rep) {
    trevo::document_lock lock(document_);
    std::ostringstream text;
    {
        kerrow::xml::xml_ostream out(text);
        write_playout_entry(out, document_, *req, logger_);
    }
    kerrow::http::reply_start(*rep, 200, kerrow::http::mime::atom_entry) << text.str();
}

kerrow::http::resource_ptr pending_lookup::lookup(std::string const& encoded_path, kerrow::http::request::query_map const&) {
    // Links carry tree paths percent-encoded (pct_encode_path).
    std::string const path = kerrow::pct_decode(encoded_path);
    // The document is kept in a local because the lock and the search must refer to the same one.
    trevo::document const doc = get_document();
    trevo::document_lock lock(doc);
    trevo::node const n = tu::get_entry(doc.as_node(), path);
    if (!n)
        throw kerrow::http::not_found_error("");
    return std::make_shared<pending_element_resource>(n, logger_);
}

pending_element_resource::pending_element_resource(trevo::node node, kerrow::logger_ptr logger)
    : terminal_resource(kerrow::http::GET | kerrow::http::OPTIONS), node_(std::move(node)),
      logger_(std::move(logger)) {}

pending_element_resource::~pending_element_resource() = default;

void pending_element_resource::get(request_ptr const& req, reply_ptr const& rep) {
    trevo::document_lock lock(node_->get_document());
    // Just the value "no" keeps the client waiting with an empty 204. A missing attribute or
    // another value counts as finished and leads to the redirect.
    if (node_->get_attribute("exists") == "no") {
        kerrow::http::no_content(*rep);
        return;
    }
    kerrow::net::URI const uri = uri_from_node(req->base_uri(), "element_collection", node_);
    std::ostream& body = kerrow::http::reply_start(*rep, 303, kerrow::http::mime::text_html);
    rep->location(uri);
    // Entry names come from clients.
    body << "<html><head><title>Final element ready</title></head><body><a href=\"" << escape_href(uri.string())
         << "\">New element location</a></body></html>";
}

} // namespace tollary::plugin::webhall
