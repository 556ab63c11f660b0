/*
 * Builds the Atom entry for a video element by parsing the XML stored in it and writing the
 * element's current values over it. Parsing yields an asset_node, which pairs a tree node with a
 * shared namespace resolver and stays usable only while the pugi::xml_document lives. Updates then
 * find or create children by namespace and local name, whatever prefix the stored XML uses, and
 * the tree is printed as raw markup. Each call parses afresh, so the changes are not written back
 * to the video element. The thumbnail lookup goes through the same parsing when the element has no
 * address of its own.
 */
#include "webhall_core/video_asset_entry.hpp"

#include "webhall_core/element_serialisation.hpp"
#include "webhall_core/resource_helpers.hpp"

#include "element_library/ref_element.hpp"
#include "element_library/runnable_element.hpp"
#include "element_library/video_element.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow_atom/namespaces.hpp"

#include <cstdio>
#include <sstream>

namespace tollary::plugin::webhall {

namespace atom = kerrow::atom::syndication;

// Returns the first direct child with this namespace, this local name and the required attributes,
// or appends one that has them. Further attributes on a match are ignored.
asset_node asset_node::acquire_child(std::string const& namespace_uri, std::string const& local_name,
                                     std::map<std::string, std::string> const& required) {
    for (pugi::xml_node child = node_.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        auto const name = resolver_->resolve_node(child);
        if (name.namespace_uri != namespace_uri || name.local_name != local_name) continue;
        bool matches = true;
        // A missing attribute reads as an empty value in pugixml, so a required empty value also
        // needs the test that the attribute exists.
        for (auto const& [attribute, value] : required)
            if (std::string(child.attribute(attribute.c_str()).value()) != value || !child.attribute(attribute.c_str()))
                matches = false;
        if (matches) return asset_node(resolver_, child);
    }
    pugi::xml_node child = node_.append_child(local_name.c_str());
    // The new child has no attributes yet: its parent's scope decides.
    pugi::xml_attribute const declaration = kerrow::xml::find_ns_attribute_from_parents(child, namespace_uri);
    if (declaration) {
        std::string const name = declaration.name();
        auto const colon = name.find(':');
        // A declaration xmlns:plexo turns channel into plexo:channel. A plain xmlns has no colon,
        // and the bare name is then already in the right namespace.
        if (colon != std::string::npos) child.set_name((name.substr(colon + 1) + ":" + local_name).c_str());
    } else {
        // With no declaration in reach, the child declares the namespace as its own default, which
        // its unprefixed name then takes.
        child.append_attribute("xmlns") = namespace_uri.c_str();
    }
    for (auto const& [attribute, value] : required)
        child.append_attribute(attribute.c_str()) = value.c_str();
    return asset_node(resolver_, child);
}

asset_node asset_node::acquire_ext_child(std::string const& local_name) {
    return acquire_child(atom::ATOM_EXT_NAMESPACE, local_name);
}

// An empty value neither creates a child nor clears one, so text from the stored entry stays.
void asset_node::set_plexo_child_text(std::string const& local_name, std::string const& value) {
    if (value.empty()) return;
    acquire_child(atom::PLEXO_ATOM_NAMESPACE, local_name).node().text().set(value.c_str());
}

// Looks at direct children only. Without a match it gives a null handle, on which pugixml's
// accessors can still be called.
pugi::xml_node asset_node::find_media_child(std::string const& local_name) const {
    for (pugi::xml_node child = node_.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        auto const name = resolver_->resolve_node(child);
        if (name.namespace_uri == atom::MEDIA_NAMESPACE && name.local_name == local_name) return child;
    }
    return {};
}

// The digits pile up instead of replacing each other: with paext and paext0 both taken, the result
// is paext01.
std::string unique_namespace_prefix(pugi::xml_node const& element, std::string const& preferred) {
    auto const table = namespace_declarations(element);
    std::string candidate = preferred;
    for (int counter = 0; table.by_prefix.count(candidate) != 0; ++counter)
        candidate += std::to_string(counter);
    return candidate;
}

// Adds nothing if the URI is already declared. Otherwise the new declaration gets a free prefix,
// so that it cannot repeat an existing xmlns attribute.
void ensure_namespace_declared(pugi::xml_node element, std::string const& namespace_uri,
                               std::string const& preferred_prefix) {
    if (namespace_declarations(element).by_uri.count(namespace_uri) != 0) return;
    std::string const prefix = unique_namespace_prefix(element, preferred_prefix);
    element.append_attribute(("xmlns:" + prefix).c_str()) = namespace_uri.c_str();
}

bool is_atom_entry_node(kerrow::xml::namespace_resolver const& resolver, pugi::xml_node const& element) {
    auto const name = resolver.resolve_node(element);
    return name.namespace_uri == atom::ATOM_NAMESPACE && name.local_name == "entry";
}

namespace {

struct parsed_entry {
    std::shared_ptr<kerrow::xml::namespace_resolver const> resolver;
    pugi::xml_node root;
};

// Fills the caller's doc, which must outlive the returned root. XML that does not load, or a root
// that is not an Atom entry, throws a server_error naming the video's path.
parsed_entry parse(pugi::xml_document& doc, video_element const& video) {
    if (!doc.load_string(video.get_asset_xml().c_str()))
        throw kerrow::http::server_error("Invalid video node (malformed asset entry): " + video.get_path());
    // The document element: top-level text or a second top-level element
    // never reach the output.
    pugi::xml_node const root = doc.document_element();
    if (!root) throw kerrow::http::server_error("Invalid video node (malformed asset entry): " + video.get_path());
    // Both namespaces are declared before the resolver is built from the document, so it is made
    // from a tree that already holds them.
    ensure_namespace_declared(root, atom::ATOM_EXT_NAMESPACE, "paext");
    ensure_namespace_declared(root, atom::PLEXO_ATOM_NAMESPACE, "plexo");
    auto resolver = std::make_shared<kerrow::xml::namespace_resolver const>(kerrow::xml::get_namespace_resolver(doc));
    if (!is_atom_entry_node(*resolver, root))
        throw kerrow::http::server_error("Invalid video node (asset entry is not atom entry): " + video.get_path());
    return {std::move(resolver), root};
}

// 12.5 becomes 12.50. Text longer than 63 characters is cut by snprintf.
std::string fixed_two(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

} // namespace

asset_node parse_asset_entry(pugi::xml_document& doc, video_element const& video) {
    auto parsed = parse(doc, video);
    return asset_node(std::move(parsed.resolver), parsed.root);
}

// The handle comes by value but refers to the caller's tree, so the changes show there. A null
// `referring` means that the video's own timing is used.
void update_asset_entry(asset_node entry, video_element const& video, ref_element const* referring) {
    entry.set_plexo_child_text("channel", video.get_channel());
    entry.acquire_child(atom::PLEXO_ATOM_NAMESPACE, "valid_element").node().text().set("yes");
    if (has_cuecard_entry(video)) {
        entry.set_plexo_child_text("available_status", video.get_attribute("available"));
        entry.set_plexo_child_text("loaded_status", video.get_attribute("loaded"));
    }
    // The loop flag is written on each update, the marks only if set: a mark element in the stored
    // entry otherwise stays.
    entry.acquire_ext_child("loop").node().text().set(video.is_looping() ? "true" : "false");
    if (video.has_mark_in()) entry.acquire_ext_child("mark-in").node().text().set(video.get_mark_in_seconds());
    if (video.has_mark_out()) entry.acquire_ext_child("mark-out").node().text().set(video.get_mark_out_seconds());
    // A referring element supplies both start and duration. Its duration attribute is copied as
    // written, while the video's own is formatted with two decimals.
    double const start = referring ? timecode_start_seconds(*referring, 25)
                                   : timecode_start_seconds(video, video.get_frame_rate());
    entry.acquire_ext_child("start").node().text().set(start);
    std::string const duration =
        referring ? referring->get_attribute("duration") : fixed_two(video.get_clip_duration());
    pugi::xml_node const duration_node = entry.acquire_ext_child("duration").node();
    // An empty text still replaces what was there.
    duration_node.text().set(duration.c_str());
}

// Raw format adds no indentation or line breaks, and the XML declaration is left out because the
// node lands inside another document.
void write_xml_node_raw(kerrow::xml::xml_ostream_base& out, pugi::xml_node const& node) {
    std::ostringstream text;
    node.print(text, "", pugi::format_raw | pugi::format_no_declaration);
    out.write_markup(text.str());
}

void write_video_asset_entry(video_element const& video, kerrow::xml::xml_ostream_base& out,
                             ref_element const* referring) {
    pugi::xml_document doc;
    asset_node const entry = parse_asset_entry(doc, video);
    update_asset_entry(entry, video, referring);
    write_xml_node_raw(out, entry.node());
}

std::string video_thumbnail_uri(video_element const& video) {
    std::string const own = video.get_attribute("thumbnail_uri");
    if (!own.empty()) return own;
    pugi::xml_document doc;
    asset_node const entry = parse_asset_entry(doc, video);
    // Without a thumbnail child or url attribute, the null handles give an empty string. The text
    // is copied into the result before doc is destroyed.
    return entry.find_media_child("thumbnail").attribute("url").value();
}

} // namespace tollary::plugin::webhall
