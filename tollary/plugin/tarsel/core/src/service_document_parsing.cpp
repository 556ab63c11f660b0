/*
 * Searches an AtomPub service document for the collection of distribution plans and returns its
 * address. The search goes down one level at a time, from service to workspace to collection, and
 * looks at direct children only. Names are compared by namespace and local name, so the prefixes
 * used in the document do not matter.
 */
#include "tarsel_core/service_document_parsing.hpp"

#include "xml_reading.hpp"

#include "kerrow_atom/namespaces.hpp"

namespace tollary::plugin::dramsey3 {

namespace {

namespace ns = kerrow::atom::syndication;
using detail::is_named;

bool is_app_element(kerrow::xml::namespace_resolver const& names, pugi::xml_node const& node, char const* local) {
    return node.type() == pugi::node_element && is_named(names.resolve_node(node), ns::APP_NAMESPACE, local);
}

} // namespace

// Returns the first match, or a null node. A null node passed in has no children and gives a null
// node back.
pugi::xml_node find_app_child(kerrow::xml::namespace_resolver const& names, pugi::xml_node const& node,
                              char const* local_name) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
        if (is_app_element(names, child, local_name)) return child;
    return {};
}

// Only the first categories element counts. One category must carry both the scheme and the term;
// a missing attribute reads as empty text and does not match.
bool is_distribution_plan_collection(kerrow::xml::namespace_resolver const& names, pugi::xml_node const& collection) {
    pugi::xml_node const categories = find_app_child(names, collection, "categories");
    if (!categories) return false;
    for (pugi::xml_node category = categories.first_child(); category; category = category.next_sibling()) {
        if (category.type() != pugi::node_element ||
            !is_named(names.resolve_node(category), ns::ATOM_NAMESPACE, "category"))
            continue;
        if (std::string(category.attribute("scheme").value()) == ns::PLEXO_TYPES_NAMESPACE &&
            std::string(category.attribute("term").value()) == "distributionplan")
            return true;
    }
    return false;
}

bool find_collection_href(kerrow::xml::namespace_resolver const& names, pugi::xml_node const& workspace,
                          std::string& href) {
    for (pugi::xml_node collection = workspace.first_child(); collection; collection = collection.next_sibling()) {
        if (!is_app_element(names, collection, "collection") || !is_distribution_plan_collection(names, collection))
            continue;
        // The value is taken as written, with no base address applied. The first matching
        // collection ends the search even when it has no href, which then reads as empty.
        href = collection.attribute("href").value();
        return true;
    }
    return false;
}

std::string find_distribution_plan_collection(std::string const& text, kerrow::logger_ptr const& logger) {
    pugi::xml_document document;
    pugi::xml_parse_result const result = detail::load(document, text);
    if (!result) {
        if (logger->should_log(20))
            logger->stream(20) << "Internal errors/warnings of parsing service document " << "fetched from dramsey3."
                               << "\n";
        if (logger->should_log(20)) logger->stream(20) << result.description() << "\n";
        return {};
    }
    auto const names = kerrow::xml::get_namespace_resolver(document);
    // Without a service element this is a null node, the loop below runs zero times and the result
    // is empty.
    pugi::xml_node const service = find_app_child(names, document, "service");
    std::string href;
    for (pugi::xml_node workspace = service.first_child(); workspace; workspace = workspace.next_sibling())
        if (is_app_element(names, workspace, "workspace") && find_collection_href(names, workspace, href)) break;
    return href;
}

} // namespace tollary::plugin::dramsey3
