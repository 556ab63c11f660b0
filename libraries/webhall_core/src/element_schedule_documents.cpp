/*
 * Reads the paths and writes the documents through which element schedules are served. One part
 * splits a path into profile, id and an optional resource marker; the rest produces XML, either
 * the stored schedule document or an Atom entry that wraps it. Both outputs go through
 * with_profile_command, which replaces the document's profile-command child with one that points
 * at the profile's command. The overloads taking a profile node fetch its entry name and pass it
 * on, so a caller holding just the name gets the same output.
 */
#include "webhall_core/element_schedule_documents.hpp"

#include "webhall_core/element_helpers.hpp"

#include "kerrow/time/time.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "kerrow_atom/syndication.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace tollary::plugin::webhall {

namespace {

// The namespace URI the node's prefix is bound to, looking up the tree.
std::string namespace_of(pugi::xml_node n) {
    // For "es:profile-command" the attribute looked for is "xmlns:es", for an unprefixed name it
    // is "xmlns". The nearest node that declares it wins, starting with the node itself; with no
    // declaration the result is empty.
    std::string const name = n.name();
    auto const colon = name.find(':');
    std::string const attribute = colon == std::string::npos ? "xmlns" : "xmlns:" + name.substr(0, colon);
    for (pugi::xml_node at = n; at; at = at.parent())
        if (pugi::xml_attribute const a = at.attribute(attribute.c_str())) return a.value();
    return {};
}

std::string local_name(pugi::xml_node n) {
    std::string const name = n.name();
    auto const colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

} // namespace

element_schedule_path parse_element_schedule_path(std::string const& path) {
    auto const refuse = [] { return bad_request_error("The URL is not recognized as an element-schedule resource."); };
    // "/p1/abc" has two slashes and gives the profile p1 and the id abc. "/p1/abc/resource" has
    // three and also sets the resource flag.
    auto const slashes = std::count(path.begin(), path.end(), '/');
    if (path.empty() || path.front() != '/' || (slashes != 2 && slashes != 3)) throw refuse();
    auto const second = path.find('/', 1);
    element_schedule_path parsed;
    parsed.profile = path.substr(1, second - 1);
    std::string rest = path.substr(second + 1);
    if (slashes == 3) {
        auto const third = rest.find('/');
        if (rest.substr(third + 1) != "resource") throw refuse();
        rest = rest.substr(0, third);
        parsed.resource = true;
    }
    parsed.id = rest;
    // The slash count lets empty parts through: "//abc" and "/p1/" both have two, so they are
    // refused here.
    if (parsed.profile.empty() || parsed.id.empty()) throw refuse();
    return parsed;
}

kerrow::net::URI profile_command_uri(kerrow::net::URI const& base, trevo::node const& profile,
                                     std::string const& command) {
    return profile_command_uri(base, profile->get_entry_name(), command);
}

kerrow::net::URI profile_command_uri(kerrow::net::URI const& base, std::string const& profile_name,
                                     std::string const& command) {
    return base / "profiles" / profile_name / command;
}

// Works on a fresh parse of the text, so the stored document stays as it was and each call can put
// in a different uri.
std::string with_profile_command(std::string const& uri, std::string const& document, bool omit_declaration) {
    pugi::xml_document doc;
    if (!doc.load_buffer(document.data(), document.size(), pugi::parse_default | pugi::parse_declaration))
        throw std::runtime_error("The element schedule document is no XML document.");
    pugi::xml_node root = doc.document_element();
    if (!root) throw std::runtime_error("The element schedule document is no XML document.");
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
        // Compares namespace and local name, not the written prefix, so a child under another
        // prefix bound to the same URI is replaced too. The loop must stop after the removal,
        // since a removed node has no next sibling to go on to.
        if (child.type() == pugi::node_element && local_name(child) == "profile-command" &&
            namespace_of(child) == kerrow::atom::syndication::ELEMENT_SCHEDULE_NAMESPACE) {
            root.remove_child(child);
            break;
        }
    }
    std::string const root_name = root.name();
    auto const colon = root_name.find(':');
    // Reusing the root's prefix puts the new child in the root's namespace without another
    // declaration: es:element-schedule gives es:profile-command.
    std::string const name =
        colon == std::string::npos ? "profile-command" : root_name.substr(0, colon) + ":profile-command";
    root.append_child(name.c_str()).append_attribute("src").set_value(uri.c_str());
    std::ostringstream out;
    unsigned flags = pugi::format_indent;
    if (omit_declaration) flags |= pugi::format_no_declaration;
    doc.save(out, "\t", flags);
    return out.str();
}

void write_element_schedule_document(kerrow::xml::xml_ostream_base& out, trevo::node const& profile,
                                     kerrow::net::URI const& base, schedule_info const& info, bool omit_declaration) {
    out.write_markup(
        with_profile_command(profile_command_uri(base, profile, info.command).string(), info.document, omit_declaration));
}

void write_element_schedule_entry(kerrow::xml::xml_ostream_base& out, trevo::node const& profile,
                                  kerrow::net::URI const& base, std::string const& id, schedule_info const& info,
                                  bool in_feed) {
    write_element_schedule_entry(out, profile->get_entry_name(), base, id, info, in_feed);
}

void write_element_schedule_entry(kerrow::xml::xml_ostream_base& out, std::string const& profile_name,
                                  kerrow::net::URI const& base, std::string const& id, schedule_info const& info,
                                  bool in_feed) {
    namespace syn = kerrow::atom::syndication;
    std::string const schedule_type = "application/vnd.morvane.element-schedule+xml";
    // An XML declaration may stand only at the start of a document, so an entry inside a feed goes
    // without one.
    if (!in_feed) out.write_markup("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    syn::scoped_entry e(out);
    e.author("Tollary");
    e.title(profile_name + ":" + id);
    e.updated(kerrow::as_iso8601_utc(info.scheduled_at));
    e.summary("Summary");
    e.id(id);
    // After /element_schedules the links have the form that parse_element_schedule_path reads:
    // profile and id, plus /resource for the schedule document itself.
    std::string const self = (base / "element_schedules" / profile_name / id).string();
    syn::scoped_link(out, self).rel("self").type("application/atom+xml;type=entry");
    syn::scoped_link(out, self + "/resource").rel("edit-media").type(schedule_type);
    syn::scoped_content content(out, schedule_type);
    // The start tag has to be closed before raw markup follows, so that the document becomes the
    // element's content.
    out.close_start_tag();
    out.write_markup(
        with_profile_command(profile_command_uri(base, profile_name, info.command).string(), info.document, true));
}

} // namespace tollary::plugin::webhall
