#include "element_library/path_lookup.hpp"

#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace {

// The node at the path, or element_collection_not_found.
trevo::node existing_node(trevo::document const& doc, std::string const& path) {
    if (path.empty()) throw element_collection_not_found("The requested path could not be found.");
    std::string stripped = path;
    if (stripped.back() == '/') stripped.pop_back();
    trevo::node found = trevo::treeutil::get_entry(doc.as_node(), stripped);
    if (!found) throw element_collection_not_found("Requested path (" + path + ") not found.\n");
    return found;
}

} // namespace

// No node is an element collection, an element or a folder of elements
// yet, so every path that leads to a node leads to nothing of theirs.

std::shared_ptr<element_collection> find_element_collection(trevo::document const& doc, std::string const& path,
                                                            std::shared_ptr<kerrow::logger_base> const&) {
    existing_node(doc, path);
    throw element_collection_not_found("Resource not found");
}

std::pair<std::shared_ptr<generic_element>, std::string>
find_hierarchy_element(trevo::document const& doc, std::string const& path,
                       std::shared_ptr<kerrow::logger_base> const&) {
    existing_node(doc, path);
    throw element_collection_not_found("Not found hierarchical entry at: " + path);
}

} // namespace tollary::plugin
