#pragma once

// Elements and collections named by the paths clients send: an optional
// resource prefix ("/element", "/element_collection",
// "/hierarchy_collection", "/playout_entry"), the collection's tree path,
// "/elements/" and the element's id.

#include <memory>
#include <string>
#include <utility>

#include "element_library/errors.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"

namespace tollary::plugin {

class element_collection;
class generic_element;

// (collection path, element name): the prefix dropped, split at the last
// "/elements/" that a name follows. Without such a split the whole rest
// is the collection path and the name is empty; a path whose collection
// part would be empty ("/elements/x") gives two empty parts.
std::pair<std::string, std::string> parse_element_path(std::string const& path);

// parse_element_path, except that a name holding "/" splits the text
// (prefix and all) at its last "/" instead.
std::pair<std::string, std::string> split_hierarchy_path(std::string const& path);

// A copy without one trailing "/".
std::string strip_trailing_slash(std::string const& path);

// The element at the path with the path of its collection, or (null, the
// path) when the path names a collection. Elements inside composite groups
// are found in a second look; `inside_composite` tells whether it was
// needed. element_collection_not_found: "The requested path could not be
// found." (empty path), "Requested path (<path>) not found.\n" (no node),
// "Resource not found" (no collection holds it), or get_element's texts.
std::pair<std::shared_ptr<generic_element>, std::string>
find_element_at_path(trevo::document const& doc, std::string const& path, bool& inside_composite,
                     std::shared_ptr<kerrow::logger_base> const& logger);
std::pair<std::shared_ptr<generic_element>, std::string>
find_element_at_path(trevo::document const& doc, std::string const& path,
                     std::shared_ptr<kerrow::logger_base> const& logger);

// The element collection at `path` (one trailing "/" stripped, resolved
// from the document root). element_collection_not_found when the path is
// empty ("The requested path could not be found."), leads to no node
// ("Requested path (<path>) not found.\n") or to no element collection
// ("Resource not found").
std::shared_ptr<element_collection> find_element_collection(trevo::document const& doc, std::string const& path,
                                                            std::shared_ptr<kerrow::logger_base> const& logger);

// A plain group of the folder-like hierarchy, by its `name` among the
// direct children of its parent, with the parent's path; (null, parent
// path) for a path that ends in "/" and names a hierarchy node.
// element_collection_not_found when the path is empty ("The requested
// path could not be found."), leads to no node ("Requested path (<path>)
// not found.\n"), its parent is no hierarchy node ("Not found
// hierarchical entry at: <path>"), or get_element's texts.
std::pair<std::shared_ptr<generic_element>, std::string>
find_hierarchy_element(trevo::document const& doc, std::string const& path,
                       std::shared_ptr<kerrow::logger_base> const& logger);

} // namespace tollary::plugin
