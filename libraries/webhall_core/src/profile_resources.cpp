/*
 * Serves playout profiles over HTTP: an Atom feed of them, a single entry or payload for one, its
 * state feed, and POSTs that run commands or state operations on it. A lookup decodes the request
 * path, finds the profile node in the document tree and picks a resource by sub-name and trailing
 * slash. The resources then lock the document while they read the tree and stream XML straight
 * into the reply. The entry and payload writers are shared between feed, entry and payload
 * replies, take no lock themselves and rely on the caller holding it. State replies get the engine
 * as a weak reference and so must lock it again when they serve.
 */
#include "webhall_core/profile_resources.hpp"

#include "webhall_core/element_helpers.hpp"
#include "webhall_core/output_resource.hpp"
#include "webhall_core/profile_commands.hpp"
#include "webhall_core/resource_helpers.hpp"

#include "element_library/element_collection.hpp"
#include "element_library/element_factory.hpp"
#include "element_library/path_lookup.hpp"
#include "kerrow/http/accept.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/net/percent_encoding.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "kerrow_atom/syndication.hpp"
#include "lanewatch_shared/documents.hpp"
#include "lanewatch_shared/store.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/utils/identifiers.hpp"

#include <sstream>
#include <vector>

namespace tollary::plugin::webhall {

namespace syn = kerrow::atom::syndication;
namespace tu = trevo::treeutil;

namespace {

// Has no trailing slash: profile_node_path appends a path that brings its own leading one.
char const profiles_path[] = "/config/profiles";
kerrow::http::media_range const text_range("text", "plain");
kerrow::http::media_range const form_range("application", "x-www-form-urlencoded");

// Call this while the element's start tag is still open, before any text or child is written,
// since XML attributes can't follow content.
void write_attribute(kerrow::xml::xml_ostream_base& out, std::string_view name, std::string_view value) {
    out.start_attribute(name);
    out.write_text(value);
    out.end_attribute();
}

// A null node gives an empty string, so lookups that may find nothing can be passed in directly.
// Callers therefore can't tell a missing element from an empty one.
std::string flatten(trevo::node const& n) { return n ? tu::simple_flatten(trevo::const_node(n)) : std::string(); }

// A parameter that is absent and one given without a value both come back empty, so "?element="
// counts as no element at all in the GET and POST checks.
std::string first_value(kerrow::http::request::query_map const& query, std::string const& name) {
    auto const it = query.find(name);
    return it == query.end() ? std::string() : it->second;
}

// The flattened text of the first child of profile/<role>/<kind>.
std::string first_child_text(trevo::node const& profile, std::string const& role, std::string const& kind) {
    trevo::node const r = tu::find_child_element(profile, role);
    trevo::node const k = r ? tu::find_child_element(r, kind) : trevo::node();
    if (!k || !k->first_child())
        return {};
    return flatten(k->first_child());
}

// Program is tested before preview, so a channel named under both is reported as "program". The
// test that the role element exists matters because first_child_text returns an empty string for
// an absent role, which would otherwise equal the name of an unnamed channel.
std::string channel_role(trevo::node const& profile, std::string const& channel, std::string const& kind) {
    if (tu::find_child_element(profile, "program") && first_child_text(profile, "program", kind) == channel)
        return "program";
    if (tu::find_child_element(profile, "preview") && first_child_text(profile, "preview", kind) == channel)
        return "preview";
    return "normal";
}

// Leaves the field out when the child is missing, but writes it with empty text when the child
// exists and is empty.
void write_child_text_field(kerrow::xml::xml_ostream_base& out, trevo::node const& n, std::string const& child,
                            std::string const& field) {
    if (trevo::node const c = tu::find_child_element(n, child))
        write_payload_field(out, field, flatten(c));
}

// A "plexo" child wins over a "video" child when both are present. With neither, the result is
// null and write_output_list skips the output.
trevo::node output_target(trevo::node const& o) {
    if (trevo::node const p = tu::find_child_element(o, "plexo"))
        return p;
    return tu::find_child_element(o, "video");
}

void write_output_list(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& base, trevo::node const& channel) {
    scoped_list_field outputs(out, "outputs");
    for (trevo::node_impl* o : channel->children()) {
        if (o->number_of_children() == 0)
            break;
        // Both skips have to come before the payload is started, because its end tag is written by
        // hand at the bottom of the loop. Leaving the iteration after the start would produce
        // unbalanced XML.
        if (o->type() != trevo::node_types::element_node)
            continue;
        trevo::node const target = output_target(o);
        if (!target)
            continue;
        scoped_payload::start(out);
        out.close_start_tag();
        write_payload_field(out, "output", (base / "output" / flatten(target)).string());
        write_child_text_field(out, o, "alternative_concept", "alternative-concept");
        write_child_text_field(out, o, "alternative_variant", "alternative-variant");
        out.end_element("payload");
    }
}

// The two roles are worked out separately, so one channel can be "program" for video and "preview"
// or "normal" for plexo. The profile is passed along with the channel because the roles are stored
// under the profile, not in the channel node.
void write_channel(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& base, trevo::node const& profile,
                   trevo::node const& channel) {
    scoped_payload::start(out);
    out.close_start_tag();
    std::string const name = channel->get_attribute("name");
    write_payload_field(out, "name", name);
    write_payload_field(out, "video-role", channel_role(profile, name, "video"));
    write_payload_field(out, "plexo-role", channel_role(profile, name, "plexo"));
    write_output_list(out, base, channel);
    out.end_element("payload");
}

// Lookup path below the mount: (profile path, sub-resource name).
std::pair<std::string, std::string> profile_node_path(std::string const& path) {
    std::size_t const slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return {profiles_path + path, {}};
    return {profiles_path + path.substr(0, slash), path.substr(slash + 1)};
}

} // namespace

// Reads a decimal port from 0 to 65535, with an optional leading plus: "+8080" gives 8080, while
// "", "+", "-1" and "80 " give nothing. Zero is accepted here, so a caller that can't use it has
// to test for it.
std::optional<unsigned> read_port_text(std::string const& text) {
    std::size_t at = !text.empty() && text[0] == '+' ? 1 : 0;
    // At most five digits get through, so the value can't exceed 99999 and the sum below can't
    // overflow. Leading zeros count towards the five: "00080" is 80, but "000080" is refused.
    if (at == text.size() || text.size() - at > 5)
        return std::nullopt;
    unsigned value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[at] - '0');
    }
    if (value > 65535)
        return std::nullopt;
    return value;
}

// ---- lookup and feed --------------------------------------------------------

profile_collection_lookup::profile_collection_lookup(kerrow::logger_ptr logger, schedule::weak_sequencer engine,
                                                     state_handler_names names)
    : sequencer_lookup_base(std::move(logger), std::move(engine)), names_(std::move(names)) {}

profile_collection_lookup::~profile_collection_lookup() = default;

// Maps a path to a resource. An empty path or "/" is the collection, "/p1" the Atom entry, "/p1/"
// the payload, and "/p1/state" or "/p1/state_op" the state resources. Another sub-name is tried as
// a command. An unknown profile or command ends in a not-found error, a vanished engine in a
// server error.
kerrow::http::resource_ptr profile_collection_lookup::lookup(std::string const& encoded_path,
                                                             kerrow::http::request::query_map const&) {
    // Links carry tree paths percent-encoded (pct_encode_path).
    std::string const path = kerrow::pct_decode(encoded_path);
    schedule::sequencer const engine = engine_.lock();
    if (!engine)
        throw kerrow::http::server_error("The engine is gone");
    if (path.empty() || path == "/")
        return std::make_shared<profile_collection_resource>(logger_, engine);
    std::string rest = path;
    // The slash is remembered before it is removed because it alone separates the payload from the
    // entry. With a sub-name it makes no difference: "/p1/state/" is treated like "/p1/state".
    bool const had_slash = strip_trailing_slash(rest);
    auto const [profile_path, sub] = profile_node_path(rest);
    trevo::document const doc = get_document();
    trevo::node profile;
    {
        // Held just for the search. The profile, entry and state resources lock the document again
        // when they handle their request.
        trevo::document_lock lock(doc);
        profile = tu::get_entry(doc.as_node(), profile_path);
    }
    if (!profile)
        throw kerrow::http::not_found_error("");
    // The two state names are compared before commands are tried, so a command called "state" or
    // "state_op" could not be reached by path. This resource receives the weak engine_, not the
    // locked pointer, and so doesn't keep the engine alive while it waits to serve.
    if (sub == "state")
        return std::make_shared<profile_state_resource>(logger_, engine_, profile, names_);
    if (sub == "state_op")
        return std::make_shared<profile_state_op_resource>(logger_, doc, profile_path, names_.lanewatch);
    if (!sub.empty()) {
        auto command = std::make_shared<profile_command_resource>(logger_, engine, profile, sub);
        // The command resource can be built for any name, so it must be asked whether the name is
        // known before it is handed out.
        if (!command->has_command())
            throw kerrow::http::not_found_error("");
        return command;
    }
    if (had_slash)
        return std::make_shared<profile_resource>(logger_, engine, profile);
    return std::make_shared<profile_entry_resource>(logger_, engine, profile);
}

profile_collection_resource::profile_collection_resource(kerrow::logger_ptr logger, schedule::sequencer engine)
    : terminal_resource(kerrow::http::GET | kerrow::http::OPTIONS), logger_(std::move(logger)),
      engine_(std::move(engine)) {}

profile_collection_resource::~profile_collection_resource() = default;

void profile_collection_resource::get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) {
    kerrow::net::URI const base = req->base_uri();
    trevo::document const doc = engine_.element()->get_document();
    // Locked before the feed is opened and released after it is closed: locals are destroyed in
    // reverse order, so the scoped feed ends while the stream and the lock still exist. Keep the
    // declarations in this order.
    trevo::document_lock lock(doc);
    std::ostream& body = kerrow::http::reply_start(*rep, 200, kerrow::http::mime::atom_feed);
    trevo::node const profiles = tu::acquire_entry(doc.as_node(), profiles_path);
    kerrow::xml::xml_ostream out(body);
    syn::scoped_feed feed(out, base.string(), syn::scoped_feed::write_declaration);
    feed.author(default_author_name());
    feed.id(trevo::utils::acquire_atom_id(profiles));
    feed.title("Profiles");
    feed.updated(tu::acquire_updated(profiles));
    syn::scoped_link(out, (base / "profiles").string()).rel("self").type("application/atom+xml;type=feed");
    for (trevo::node_impl* child : profiles->children())
        if (child->type() == trevo::node_types::element_node)
            write_profile_entry(out, engine_, base, child);
}

// Writes one link template in which {externalId} stays literal for the client to fill in. For
// profile "p1" with lookupPrimary set to true, the query part is
// "?profile=p1&externalId={externalId}&lookupPrimary=true". Extra parameters follow in key order
// because they come from a std::map.
void write_external_id_index(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& base,
                             std::string const& profile_name, std::string const& rel,
                             std::map<std::string, std::string> const& extra) {
    std::string uri = (base / "running_collection").string() + "?profile=" + profile_name + "&externalId={externalId}";
    for (auto const& [name, value] : extra)
        uri += "&" + name + "=" + value;
    out.start_element("paext:externalidindex");
    write_attribute(out, "rel", rel);
    write_attribute(out, "uritemplate", uri);
    write_attribute(out, "type", "application/atom+xml;type=entry");
    out.end_element("paext:externalidindex");
}

// Writes a complete entry for one profile, used both inside the collection feed and as a document
// of its own. The caller must hold the document lock.
void write_profile_entry(kerrow::xml::xml_ostream_base& out, schedule::sequencer const& engine,
                         kerrow::net::URI const& base, trevo::node const& profile) {
    std::string const name = profile->get_attribute("name");
    syn::scoped_entry e(out);
    // The prefix has to be declared on the entry itself, before its first child, so that the paext
    // elements further down resolve.
    write_attribute(out, "xmlns:paext", syn::ATOM_EXT_NAMESPACE);
    e.id(trevo::utils::acquire_atom_id(profile));
    e.summary("Profile " + name);
    e.title(name);
    e.author(get_or_set_author(profile));
    e.updated(tu::acquire_updated(profile));
    std::string const playlist = flatten(tu::get_entry(profile, "playlist_state/one_for_profile/current_playlist"));
    // A profile without a current playlist gets no main_playlist element, and so no external id
    // templates either.
    if (!playlist.empty()) {
        out.start_element("paext:main_playlist");
        write_attribute(out, "src", (base / "element_collection" / kerrow::pct_encode_path(playlist)).string());
        // The index elements become children, so the start tag has to be closed after the last
        // attribute.
        out.close_start_tag();
        write_external_id_index(out, base, name, "secondary", {});
        write_external_id_index(out, base, name, "primary", {{"lookupPrimary", "true"}});
        out.end_element("paext:main_playlist");
    }
    kerrow::net::URI const self = base / "profiles" / name;
    // The trailing slash is significant: the lookup answers this address with the payload and the
    // one without it with the entry. Command links are formed by appending the command name to it.
    std::string const alternate = self.string() + "/";
    syn::scoped_link(out, self.string()).rel("self").type("application/atom+xml;type=entry");
    syn::scoped_link(out, alternate).rel("alternate").type("application/vnd.morvane.payload+xml;type=profile");
    // Built with an empty command merely to ask which commands the profile offers; nothing is run.
    auto const names =
        profile_command_resource(engine.get_logger(profile), engine, profile, std::string()).command_names();
    for (auto const& command : names)
        syn::scoped_link(out, alternate + command.first).rel(command.first);
    syn::scoped_link(out, (self / "state").string()).rel(kerrow::atom::channel_state::PROFILE_STATE_RELATION);
    syn::scoped_content content(out, mime_type_text(kerrow::http::mime::payload));
    write_profile_payload(out, base, profile);
}

// Writes the profile's name and channels, either as a whole reply or as the content of an Atom
// entry. The channels list is written even when there are no execution groups, so it may be empty.
// Being declared after the payload, the list is closed first.
void write_profile_payload(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& base,
                           trevo::node const& profile) {
    scoped_payload payload(out, (base / "models/profile").string());
    write_payload_field(out, "name", profile->get_entry_name());
    scoped_list_field channels(out, "channels");
    if (trevo::node const groups = tu::find_child_element(profile, "execution_groups"))
        for (trevo::node_impl* c : groups->children())
            if (c->type() == trevo::node_types::element_node)
                write_channel(out, base, profile, c);
}

// ---- profile payload and commands by body ----------------------------------

profile_resource::profile_resource(kerrow::logger_ptr logger, schedule::sequencer engine, trevo::node profile)
    : buffered_resource(kerrow::http::GET | kerrow::http::POST | kerrow::http::OPTIONS), logger_(std::move(logger)),
      engine_(std::move(engine)), profile_(std::move(profile)) {}

profile_resource::~profile_resource() = default;

// Chooses by query: an element is refused with the methods that do apply to it, a playlist asks
// for its status in this profile, and neither gives the full payload. The element test comes
// first, so a request with both is refused.
void profile_resource::get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) {
    if (!first_value(req->query(), "element").empty()) {
        kerrow::http::not_allowed(*rep, kerrow::http::POST | kerrow::http::OPTIONS);
        return;
    }
    if (!first_value(req->query(), "playlist").empty()) {
        get_playlist_info(req, rep);
        return;
    }
    std::ostream& body = kerrow::http::reply_start(*rep, 200, kerrow::http::mime::payload.param("type", "profile"));
    trevo::document_lock lock(profile_->get_document());
    kerrow::xml::xml_ostream out(body);
    write_profile_payload(out, req->base_uri(), profile_);
}

// Expects a non-empty playlist argument, which get() has checked. The argument is a URI, of which
// just the path is used, and any element name in it is dropped. An unknown collection is answered
// before the reply body is started, while the status can still be chosen.
void profile_resource::get_playlist_info(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) {
    std::string const value = kerrow::pct_encode(first_value(req->query(), "playlist"), "%");
    std::string const collection_path = parse_element_path(kerrow::net::URI(value).get_path()).first;
    trevo::document const doc = profile_->get_document();
    trevo::document_lock lock(doc);
    trevo::node const collection =
        collection_path.empty() ? trevo::node() : tu::get_entry(doc.as_node(), collection_path);
    if (!collection) {
        kerrow::http::bad_request(*rep, "Query argument must be a URI to valid element collection");
        return;
    }
    std::ostream& body =
        kerrow::http::reply_start(*rep, 200, kerrow::http::mime::payload.param("type", "profile_playlist_info"));
    kerrow::xml::xml_ostream out(body);
    scoped_payload payload(out, (req->base_uri() / "models/profile_playlist_info").string());
    // The created collection is not kept; it serves as a test that the node really is one. If it
    // is not, or if it is active in a different profile, the client still gets a 200 reply, but
    // the payload has no status fields.
    if (create_element_collection(collection, logger_) && get_active_profile(collection) == profile_) {
        write_payload_field(out, "loaded-status", collection->get_attribute("loaded"));
        write_payload_field(out, "available-status", collection->get_attribute("available"));
    }
}

// Takes the command name from the plain text body and its target from the query. A missing content
// type is refused like a wrong one.
void profile_resource::post(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep,
                            std::string const& body) {
    kerrow::http::mime_type const type = req->content_type();
    if (type.empty() || !text_range.match(type)) {
        kerrow::http::unsupported_media_type(
            *rep, "Invalid content type. Expected text/plain, found " + mime_type_text(type) + ".");
        return;
    }
    std::string const playlist = first_value(req->query(), "playlist");
    std::string const element = first_value(req->query(), "element");
    // The two are equal when both are missing or both are given, so this lets through exactly one
    // of them. run_command depends on that.
    if (playlist.empty() == element.empty()) {
        kerrow::http::bad_request(*rep, "Query parameter must be either playlist or element");
        return;
    }
    run_command(rep, playlist, element, body);
}

void profile_resource::run_command(kerrow::http::reply_ptr const& rep, std::string const& playlist,
                                   std::string const& element,
                                   std::string const& command) {
    // One of the two strings is empty, so joining them yields the one that was given without
    // another branch.
    auto const [collection_path, element_name] = parse_element_path(kerrow::net::URI(playlist + element).get_path());
    if (!collection_path.empty()) {
        trevo::document const doc = profile_->get_document();
        // Stays locked while the command runs, so the collection found here can't be changed by
        // other lock holders before the command uses it.
        trevo::document_lock lock(doc);
        if (trevo::node const collection = tu::get_entry(doc.as_node(), collection_path)) {
            profile_command_resource const resource(logger_, engine_, profile_, command);
            // With collection path "/a/b" and element name "7" this gives "/a/b/elements/7". When
            // the URI names no element, the raw element argument is passed on, which is empty for
            // a playlist request.
            std::string const element_text =
                element_name.empty() ? element : collection_path + "/elements/" + element_name;
            // A false result leaves the answer to this method. The return after it keeps the final
            // bad request from being sent on top of a reply already made.
            if (!resource.run(rep, collection, element_text))
                kerrow::http::bad_request(*rep, "Invalid post request");
            return;
        }
    }
    kerrow::http::bad_request(*rep, "Query argument must be a URI to valid element collection or element.");
}

// ---- entry, state and state operations ---------------------------------------

profile_entry_resource::profile_entry_resource(kerrow::logger_ptr logger, schedule::sequencer engine,
                                               trevo::node profile)
    : terminal_resource(kerrow::http::GET | kerrow::http::OPTIONS), logger_(std::move(logger)),
      engine_(std::move(engine)), profile_(std::move(profile)) {}

profile_entry_resource::~profile_entry_resource() = default;

void profile_entry_resource::get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) {
    trevo::document_lock lock(profile_->get_document());
    std::ostream& body = kerrow::http::reply_start(*rep, 200, kerrow::http::mime::atom_entry);
    kerrow::xml::xml_ostream out(body);
    write_profile_entry(out, engine_, req->base_uri(), profile_);
}

profile_state_resource::profile_state_resource(kerrow::logger_ptr logger, schedule::weak_sequencer engine,
                                               trevo::node profile, state_handler_names names)
    : terminal_resource(kerrow::http::GET), logger_(std::move(logger)), engine_(std::move(engine)),
      profile_(std::move(profile)), names_(std::move(names)) {}

profile_state_resource::~profile_state_resource() = default;

namespace {

// Accepts a null logger, so callers need no check of their own.
void log_to(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger)
        logger->log(level, text);
}

std::string quote_text(std::string const& text) { return "\"" + text + "\""; }

} // namespace

// Answers with the profile's state feed. No engine gives 503 and no state at all gives 404, but a
// state that merely lacks this profile gives a normal feed without content. The broker addresses
// are optional: a bad port is logged and its address left out, and the feed is still sent.
void profile_state_resource::get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) {
    schedule::sequencer const engine = engine_.lock();
    if (!engine) {
        log_to(logger_, 20, "Sequencer expired.\n");
        // Rather than a reply that nobody starts.
        reply_plain_text(*rep, 503, "The server is shutting down.");
        return;
    }
    trevo::document const doc = engine.element()->get_document();
    trevo::document_lock lock(doc);
    auto const state = lanewatch::fetch_state(doc, names_.lanewatch);
    if (!state) {
        log_to(logger_, 20, "Could not retrieve state for handler " + quote_text(names_.lanewatch) + ".\n");
        kerrow::http::not_found(*rep, "State not available.\n");
        return;
    }
    std::string const profile_path = tu::path(trevo::const_node(profile_));
    // The iterator points into the fetched state, so state must stay alive until the feed has been
    // written.
    auto const found = state->profiles.find(profile_path);
    std::ostream& body = kerrow::http::reply_start(*rep, 200, kerrow::http::mime::atom_feed);
    kerrow::net::URI const base = req->base_uri();
    // The broker addresses reuse the host from the request's base URI and differ from it in scheme
    // and port.
    std::string const host = base.get_host();

    // Stays unset when the handler has no settings, which is not logged, or when its port is
    // missing or unreadable, which is.
    lanewatch::optional_uri stomp;
    if (trevo::node const settings = engine.get_handler_settings(names_.stomp_host)) {
        trevo::node const opened = tu::find_child_element(settings, "opened_port");
        std::optional<unsigned> const port = opened ? read_port_text(flatten(opened)) : std::nullopt;
        if (port)
            stomp = kerrow::net::URI("stomp://" + host + ":" + std::to_string(*port) + "/");
        else
            log_to(logger_, 20, "No valid port configured for stomp server " + quote_text(names_.stomp_host) + ".\n");
    }

    lanewatch::optional_uri stomp_ws;
    if (trevo::node const settings = engine.get_handler_settings(names_.stomp_host_ws)) {
        // The port the bridge listens on once it does; before that the
        // configured one (local_port + 1 when "port" is empty).
        std::optional<unsigned> port;
        // The first non-empty setting decides, even if it can't be parsed: a malformed opened_port
        // does not fall back to port, nor a malformed port to local_port. With the first two empty
        // and local_port "9000", the result is 9001.
        std::string const opened = flatten(tu::find_child_element(settings, "opened_port"));
        if (!opened.empty()) {
            port = read_port_text(opened);
        } else {
            std::string const configured = flatten(tu::find_child_element(settings, "port"));
            if (!configured.empty()) {
                port = read_port_text(configured);
            } else if (auto const local = read_port_text(flatten(tu::find_child_element(settings, "local_port")))) {
                port = *local + 1;
            }
        }
        // Port 0 is the system's choice before the bridge listens, 65536 none.
        if (port && *port != 0 && *port <= 65535)
            stomp_ws = kerrow::net::URI("stomp+ws://" + host + ":" + std::to_string(*port) + "/");
        else
            log_to(logger_, 20,
                   "Invalid port configuration for websocket handler " + quote_text(names_.stomp_host_ws) + ".\n");
    }

    // The feed gets an id derived from the profile's own atom id and a salt, so that it is not
    // identified by the id the profile entry already carries.
    std::string const id = trevo::utils::generate_uuid_urn_by_salting_string_with_other_uuid(
        lanewatch::get_uuid_salt(), trevo::utils::acquire_atom_id(profile_));
    log_to(logger_, 50, "Calculated UUID for state of " + profile_->get_entry_name() + ": " + id + "\n");
    if (found == state->profiles.end())
        log_to(logger_, 50,
               "No state available for profile " + quote_text(profile_path) + ". Making empty state feed for it.\n");
    kerrow::xml::xml_ostream out(body);
    lanewatch::write_profile_state_feed(out, profile_path, id,
                                        found == state->profiles.end() ? nullptr : &found->second, base, stomp,
                                        stomp_ws);
}

profile_state_op_resource::profile_state_op_resource(kerrow::logger_ptr logger, trevo::document doc,
                                                     std::string profile_path, std::string lanewatch_handler)
    : buffered_resource(kerrow::http::POST), logger_(std::move(logger)), document_(std::move(doc)),
      profile_path_(std::move(profile_path)), lanewatch_handler_(std::move(lanewatch_handler)) {}

profile_state_op_resource::~profile_state_op_resource() = default;

// Runs one state action on the profile. Parameters may come from the query, a form body or both;
// command, channel and renderer_layer are required, and tl_layer may be repeated. Arguments are
// checked before the document is locked, so a malformed request never waits for the lock.
void profile_state_op_resource::post(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep,
                                     std::string const& body) {
    std::vector<std::pair<std::string, std::string>> parameters(req->query().begin(), req->query().end());
    kerrow::http::mime_type const type = req->content_type();
    // A body of another or no content type is ignored without an error; its parameters then simply
    // count as missing if the query lacks them.
    if (!body.empty() && !type.empty() && form_range.match(type))
        for (auto const& p : kerrow::net::get_query_map(body))
            parameters.push_back(p);
    // Returns the first match. Query parameters were stored ahead of those from the body, so the
    // query wins when both give the same name. A parameter with an empty value still counts as
    // present.
    auto value = [&](std::string const& name) -> std::optional<std::string> {
        for (auto const& [n, v] : parameters)
            if (n == name)
                return v;
        return std::nullopt;
    };
    std::string missing;
    std::string command, channel, layer_name;
    // Goes through all three before answering, so that one reply names everything that is absent.
    // A request with just a channel reports "command,renderer_layer".
    for (auto [name, target] : {std::pair<char const*, std::string*>{"command", &command},
                                {"channel", &channel}, {"renderer_layer", &layer_name}}) {
        if (auto const v = value(name))
            *target = *v;
        else
            missing += (missing.empty() ? "" : ",") + std::string(name);
    }
    if (!missing.empty()) {
        log_to(logger_, 20, "Missing mandatory parameters: " + missing + "\n");
        kerrow::http::bad_request(*rep, "Missing mandatory parameters: " + missing);
        return;
    }
    // Names are matched exactly, including case, and MAIN and MIDDLE are two names for layer 1.
    // The error text below repeats the list, so change both together.
    static std::map<std::string, int> const layers{{"FRONT", 0}, {"MAIN", 1}, {"MIDDLE", 1}, {"BACK", 2}, {"MVCP", 3}};
    auto const layer = layers.find(layer_name);
    if (layer == layers.end()) {
        log_to(logger_, 20, "Bad renderer_layer\n");
        kerrow::http::bad_request(*rep,
                                  "renderer_layer must be one of the following value: FRONT, MAIN, MIDDLE, BACK, MVCP");
        return;
    }
    // Unlike the single-value parameters, every occurrence is kept, query first and then body. The
    // list may be empty.
    std::vector<std::string> tl_layers;
    for (auto const& [n, v] : parameters)
        if (n == "tl_layer")
            tl_layers.push_back(v);
    trevo::document_lock lock(document_);
    auto const handler = lanewatch::fetch_action_handler(document_, lanewatch_handler_);
    if (!handler) {
        log_to(logger_, 20, "Could not retrieve state for handler " + quote_text(lanewatch_handler_) + ".\n");
        kerrow::http::not_found(*rep, "State action handler not available.\n");
        return;
    }
    // Runs under the document lock. An action_error is reported to the client as a bad request
    // with its own message; other exceptions pass through to the caller.
    try {
        handler->run_action(command, profile_path_, channel, layer->second, tl_layers);
    } catch (lanewatch::action_error const& e) {
        kerrow::http::bad_request(*rep, e.what());
        return;
    }
    kerrow::http::no_content(*rep);
}

} // namespace tollary::plugin::webhall
