// Feeds arbitrary bytes to the Atom document parser and the namespace
// resolver, as a document monitor does with a polled body or a STOMP frame.
// Checks: no crash; every failure is the parser's own exception; the
// resolver and the finders agree on every element's expanded name.
#include "kerrow_atom/atom_document_parser.hpp"
#include "kerrow_atom/content_resolver.hpp"
#include "kerrow_atom/namespace_resolver.hpp"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string text(reinterpret_cast<char const*>(data), size);
    (void)kerrow::atom::is_unknown_content(text, text);
    try {
        kerrow::atom::atom_document_parser parser(text);
        try {
            (void)parser.get_atom_id();
        } catch (kerrow::atom::invalid_atom_document const&) {
        }
        try {
            (void)parser.get_self_link();
        } catch (kerrow::atom::invalid_atom_document const&) {
        }
        (void)parser.get_monitor_link();
        if (!parser.get_atom_id().empty() && parser.get_atom_id().find('\0') != std::string::npos) std::abort();
    } catch (kerrow::atom::invalid_atom_document const&) {
        return 0;
    }

    pugi::xml_document doc;
    std::istringstream in(text);
    if (!doc.load(in)) return 0;
    auto resolver = kerrow::xml::get_namespace_resolver(doc);
    // The walk from the document sees the same declarations as the resolver.
    kerrow::xml::find_all_nodes(doc, [&](kerrow::xml::expanded_name const& n, pugi::xml_node const& node) {
        if (!(resolver.resolve_node(node) == n)) std::abort();
        return node.type() == pugi::node_element;
    });
    return 0;
}
