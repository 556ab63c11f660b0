/*
 * Shows and changes whether a playlist is active on a profile. The lookup resolves the path to a
 * collection node; GET writes its profile status as XML, and PUT reads a profile URI from the
 * body, where an empty one asks for deactivation. The change itself is left to logic in the tree,
 * which is scheduled on the engine with its variables set, so a 202 reply means requested and not
 * done. The current state is read from the playlist's "active_profile" child, under the document
 * lock.
 */
#include "webhall_core/activation_resources.hpp"

#include "kerrow/net/percent_encoding.hpp"
#include "webhall_core/element_helpers.hpp"
#include "webhall_core/resource_helpers.hpp"

#include "element_library/element_filter.hpp"
#include "kerrow/http/accept.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/net/uri_reference.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "sequencer/item.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

#include "xml_names.hpp"

#include <pugixml.hpp>

#include <sstream>

namespace tollary::plugin::webhall {

namespace tu = trevo::treeutil;
namespace syn = kerrow::atom::syndication;
using kerrow::http::reply_ptr;
using kerrow::http::request_ptr;

namespace {

char const not_an_activation[] = "The requested url does not resolve into a valid activation resource";

kerrow::http::media_range const activation_range("application", "vnd.morvane.playlistactivation+xml");

// Accepts the element without a namespace as well as in the plexo one, so clients may leave the
// declaration out. An element of that name in another namespace is passed over.
bool is_active_on_profile_name(pugi::xml_node n) {
    if (n.type() != pugi::node_element || local_name(n) != "active_on_profile")
        return false;
    std::string const ns = namespace_of(n);
    return ns.empty() || ns == syn::PLEXO_ATOM_NAMESPACE;
}

// A missing child and an empty one both give an empty string, which the callers take as not
// active.
std::string active_profile_text(trevo::node const& playlist) {
    trevo::node const entry = tu::find_child_element(playlist, "active_profile");
    return entry ? tu::simple_flatten(entry) : std::string();
}

} // namespace

// Returns the text of the first matching element, either directly inside it or inside its first
// child element. An empty result means no such element or no text in it, and put turns that into a
// deactivation. An empty body is a different case: it doesn't parse, so it throws.
std::string read_active_on_profile(std::string const& body) {
    pugi::xml_document doc;
    if (!doc.load_buffer(body.data(), body.size()))
        throw playlistactivation_parse_error("Failed to parse <playlistactivation> document");
    pugi::xml_node const found = doc.find_node(is_active_on_profile_name);
    if (!found)
        return {};
    // pugixml by default drops comments and text of blanks alone, so line breaks around a nested
    // element don't hide it. Empty handles have type node_null, so an element without children
    // falls through to the empty return.
    pugi::xml_node first = found.first_child();
    if (first.type() == pugi::node_element)
        first = first.first_child();
    if (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata)
        return {};
    return first.value();
}

kerrow::http::resource_ptr playlistactivation_lookup::lookup(std::string const& encoded_path,
                                                             kerrow::http::request::query_map const&) {
    // Links carry tree paths percent-encoded (pct_encode_path).
    std::string const path = kerrow::pct_decode(encoded_path);
    trevo::document const doc = get_document();
    trevo::document_lock lock(doc);
    // The test for empty must come first, as front and back are undefined on an empty string.
    if (path.empty() || path.front() != '/' || path.back() == '/')
        throw kerrow::http::not_found_error(not_an_activation);
    trevo::node const n = tu::get_entry(doc.as_node(), path);
    if (!n || !is_element_collection_node(n))
        throw kerrow::http::not_found_error(not_an_activation);
    // The engine handle may be empty here. GET doesn't need it, and a change that does is answered
    // with 500.
    return std::make_shared<playlistactivation_resource>(logger_, engine_.lock(), n);
}

playlistactivation_resource::playlistactivation_resource(kerrow::logger_ptr logger, schedule::sequencer engine,
                                                         trevo::node playlist)
    : buffered_resource(kerrow::http::GET | kerrow::http::PUT | kerrow::http::OPTIONS), logger_(std::move(logger)),
      engine_(std::move(engine)), playlist_(std::move(playlist)) {}

playlistactivation_resource::~playlistactivation_resource() = default;

void playlistactivation_resource::get(request_ptr const& req, reply_ptr const& rep) {
    trevo::document_lock lock(playlist_->get_document());
    // The document is built in memory, so an exception while writing it comes before the reply has
    // been started. The inner block closes the root element before the text is taken.
    std::ostringstream text;
    {
        kerrow::xml::xml_ostream out(text);
        kerrow::xml::scoped_element root(out, "playlistactivation");
        out.start_attribute("xmlns:plexo");
        out.write_text(syn::PLEXO_ATOM_NAMESPACE);
        out.end_attribute();
        write_element_profile_status(out, req->base_uri(), playlist_);
    }
    kerrow::http::reply_start(*rep, 200, kerrow::http::mime::playlistactivation) << text.str();
}

// Refuses a wrong content type with 415 and malformed XML with 400 before the playlist is touched.
// No lock is held while parsing; activate and deactivate each take their own.
void playlistactivation_resource::put(request_ptr const& req, reply_ptr const& rep, std::string const& body) {
    if (!activation_range.match(req->content_type())) {
        kerrow::http::unsupported_media_type(
            *rep, "We expected mime-type: \"application/vnd.morvane.playlistactivation+xml\"");
        return;
    }
    std::string profile;
    try {
        profile = read_active_on_profile(body);
    } catch (playlistactivation_parse_error const&) {
        kerrow::http::bad_request(*rep, "Invalid xml, parse error");
        return;
    }
    if (profile.empty())
        deactivate(*rep);
    else
        activate(*rep, profile);
}

void playlistactivation_resource::activate(kerrow::http::reply& rep, std::string const& profile_uri) {
    std::string const profile_path = "/config" + kerrow::net::URI(profile_uri).get_path();
    trevo::document const doc = playlist_->get_document();
    trevo::document_lock lock(doc);
    if (!tu::get_entry(doc.as_node(), profile_path)) {
        reply_plain_text(rep, 400,
                   "The suggested profile does not resolve to an existing profile. Profile node path: " +
                       profile_path);
        return;
    }
    std::string const playlist_path = tu::path(playlist_);
    std::string const active = active_profile_text(playlist_);
    // Asking again for the same profile is a success without effect. A playlist active elsewhere
    // is not moved: it must be deactivated first. The comparison is between tree paths, so
    // "active_profile" has to hold the full form starting with "/config".
    if (!active.empty()) {
        if (active == profile_path)
            reply_plain_text(rep, 200, "The playlist is already active in the suggested profile " + active);
        else
            reply_plain_text(rep, 403, "The playlist is already active in profile " + active);
        return;
    }
    trevo::node const logic = tu::get_entry(doc.as_node(), "/logic/playlist/activate");
    if (!logic || !engine_) {
        reply_plain_text(rep, 500, "Missing standard logic /logic/playlist/activate");
        return;
    }
    schedule::item context = engine_.create_context(logic);
    // Both variables are set before the context is scheduled, so that the logic finds them when it
    // runs.
    context.set_variable("profile", profile_path);
    context.set_variable("playlist", playlist_path);
    context.schedule();
    if (logger_)
        logger_->log(40, "Scheduled activation of playlist " + playlist_path + " on profile " + profile_path + "\n");
    reply_plain_text(rep, 202, "Scheduled activation of playlist " + playlist_path + " on profile " + profile_uri);
}

// The request names no profile, so whichever one is active is meant, and the logic receives just
// the playlist. An inactive playlist gets 200 without anything being scheduled, which makes
// repeating the request harmless.
void playlistactivation_resource::deactivate(kerrow::http::reply& rep) {
    trevo::document const doc = playlist_->get_document();
    trevo::document_lock lock(doc);
    if (active_profile_text(playlist_).empty()) {
        reply_plain_text(rep, 200, "Playlist is already deactivated");
        return;
    }
    trevo::node const logic = tu::get_entry(doc.as_node(), "/logic/playlist/deactivate");
    if (!logic || !engine_) {
        reply_plain_text(rep, 500, "Missing standard logic /logic/playlist/deactivate");
        return;
    }
    std::string const playlist_path = tu::path(playlist_);
    schedule::item context = engine_.create_context(logic);
    context.set_variable("playlist", playlist_path);
    context.schedule();
    reply_plain_text(rep, 202, "Scheduled deactivation of playlist " + playlist_path);
}

} // namespace tollary::plugin::webhall
