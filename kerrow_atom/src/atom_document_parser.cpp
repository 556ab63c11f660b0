/*
 * Loads Atom text into a pugixml tree once, then answers lookups for the atom id, the self link
 * and the monitor link. Each getter runs its parse method on the first call and returns the stored
 * string afterwards. Elements are matched by namespace URI and local name, so the prefix a sender
 * picked does not matter. A missing id or self link throws invalid_atom_document, while a missing
 * monitor link just leaves an empty string.
 */
#include "kerrow_atom/atom_document_parser.hpp"

#include "kerrow_atom/namespace_resolver.hpp"
#include "kerrow_atom/namespaces.hpp"

#include <cstring>
#include <sstream>

namespace kerrow::atom {

namespace {

using kerrow::xml::expanded_name;

bool is_atom(expanded_name const& n, char const* local) {
    return n.local_name == local && n.namespace_uri == syndication::ATOM_NAMESPACE;
}

pugi::xml_node find_root(pugi::xml_document const& doc) {
    return kerrow::xml::find_immediate_child_node(doc, [](expanded_name const& n, pugi::xml_node const&) {
        return is_atom(n, "entry") || is_atom(n, "feed");
    });
}

// A link without a rel attribute never matches. The first match in document order wins, and a null
// node comes back when there is none.
pugi::xml_node find_link(pugi::xml_node const& root, char const* rel) {
    return kerrow::xml::find_immediate_child_node(root, [rel](expanded_name const& n, pugi::xml_node const& node) {
        pugi::xml_attribute r = node.attribute("rel");
        return is_atom(n, "link") && r && std::strcmp(r.value(), rel) == 0;
    });
}

} // namespace

atom_document_parser::atom_document_parser(std::string const& text) {
    std::istringstream in(text);
    // Naming UTF-8 keeps pugixml from detecting the encoding from the bytes itself.
    pugi::xml_parse_result result = document_.load(in, pugi::parse_default, pugi::encoding_utf8);
    if (!result) throw invalid_atom_document("Atom document is invalid");
}

atom_document_parser::~atom_document_parser() = default;

std::string atom_document_parser::get_atom_id() {
    if (!atom_id_attempted_) parse_atom_id();
    return atom_id_;
}

std::string atom_document_parser::get_self_link() {
    if (!self_link_attempted_) parse_self_link();
    return self_link_;
}

std::string atom_document_parser::get_monitor_link() {
    if (!monitor_link_attempted_) parse_monitor_link();
    return monitor_link_;
}

void atom_document_parser::parse_atom_id() {
    // Set before the work, so a lookup that threw is not repeated: later calls return the empty
    // string.
    atom_id_attempted_ = true;
    pugi::xml_node root = find_root(document_);
    if (!root) throw invalid_atom_document("Could not extract atom document");
    pugi::xml_node id = kerrow::xml::find_immediate_child_node(
        root, [](expanded_name const& n, pugi::xml_node const&) { return is_atom(n, "id"); });
    if (!id) throw invalid_atom_document("Could not extract atom id from document");
    atom_id_ = id.child_value();
}

void atom_document_parser::parse_self_link() {
    self_link_attempted_ = true;
    pugi::xml_node root = find_root(document_);
    if (!root) throw invalid_atom_document("Could not extract atom document");
    pugi::xml_node link = find_link(root, "self");
    // A null pugixml node yields a null attribute, so href can be read before link is tested.
    pugi::xml_attribute href = link.attribute("href");
    if (!link || !href) throw invalid_atom_document("Could not extract self link from document");
    self_link_ = href.value();
}

void atom_document_parser::parse_monitor_link() {
    monitor_link_attempted_ = true;
    pugi::xml_node root = find_root(document_);
    if (!root) return;
    pugi::xml_attribute href = find_link(root, "monitor").attribute("href");
    if (href) monitor_link_ = href.value();
}

} // namespace kerrow::atom
