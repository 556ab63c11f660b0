/*
 * Reads single values out of an NLE session object, an XML text that parse_nle_session loads into
 * a document supplied by the caller. The other functions query that document through name
 * predicates handed to the shared XML search, and report something absent as an empty string, so
 * only parsing throws.
 */
#include "webhall_core/nle_session.hpp"

#include "kerrow_atom/namespaces.hpp"

#include <sstream>
#include <stdexcept>

namespace tollary::plugin::webhall {

namespace {

// Elements with no namespace are accepted as well as those in the app namespace; any other
// namespace is refused even if the local name fits.
bool app_named(kerrow::xml::expanded_name const& name, pugi::xml_node const& node, char const* local) {
    return node.type() == pugi::node_element && name.local_name == local &&
           (name.namespace_uri.empty() || name.namespace_uri == kerrow::atom::syndication::APP_NAMESPACE);
}

pugi::xml_node first_page(pugi::xml_document const& doc) { return kerrow::xml::find_node(doc, &is_app_page); }

// Starts at the parent, so a node does not count as inside itself.
bool inside(pugi::xml_node node, pugi::xml_node const& ancestor) {
    for (node = node.parent(); node; node = node.parent())
        if (node == ancestor)
            return true;
    return false;
}

} // namespace

bool is_app_page(kerrow::xml::expanded_name const& name, pugi::xml_node const& node) {
    return app_named(name, node, "page");
}
bool is_app_element(kerrow::xml::expanded_name const& name, pugi::xml_node const& node) {
    return app_named(name, node, "element");
}
bool is_app_cliplength(kerrow::xml::expanded_name const& name, pugi::xml_node const& node) {
    return app_named(name, node, "cliplength");
}

void parse_nle_session(pugi::xml_document& doc, std::string const& text) {
    if (!doc.load_buffer(text.data(), text.size()))
        throw std::runtime_error("Failed to parse NLE session object");
}

// Without a page this chain works on null pugixml handles, whose attribute value is an empty
// string, so a missing page and a missing attribute look the same.
std::string nle_page_id(pugi::xml_document const& doc) { return first_page(doc).attribute("id").value(); }
std::string nle_page_type(pugi::xml_document const& doc) { return first_page(doc).attribute("type").value(); }

std::string nle_element_xml(pugi::xml_document const& doc) {
    pugi::xml_node const page = first_page(doc);
    if (!page)
        return {};
    // Searched from the document, so that prefixes declared above the page
    // stay in scope; the first one inside the page counts.
    for (auto const& found : kerrow::xml::find_all_nodes(doc, &is_app_element)) {
        if (!inside(found, page))
            continue;
        std::ostringstream out;
        found.print(out, "\t", pugi::format_indent);
        return out.str();
    }
    return {};
}

// Searches the whole document, not just the first page, and returns the attribute's text without
// checking that it is a number.
std::string nle_clip_length_ms(pugi::xml_document const& doc) {
    return kerrow::xml::find_node(doc, &is_app_cliplength).attribute("msec").value();
}

} // namespace tollary::plugin::webhall
