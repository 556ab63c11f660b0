#pragma once

#include <memory>
#include <string>
#include <utility>

#include "element_library/errors.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"

namespace tollary::plugin {

class element_collection;
class generic_element;

// The element collection at `path` (one trailing "/" stripped, resolved
// from the document root). element_collection_not_found when the path is
// empty ("The requested path could not be found."), leads to no node
// ("Requested path (<path>) not found.\n") or to no element collection
// ("Resource not found").
std::shared_ptr<element_collection> find_element_collection(trevo::document const& doc, std::string const& path,
                                                            std::shared_ptr<kerrow::logger_base> const& logger);

// The element of the element hierarchy at `path`, with the path of the
// collection or folder holding it. element_collection_not_found when the
// path is empty ("The requested path could not be found."), leads to no
// node ("Requested path (<path>) not found.\n") or to nothing of the
// hierarchy ("Not found hierarchical entry at: <path>").
std::pair<std::shared_ptr<generic_element>, std::string>
find_hierarchy_element(trevo::document const& doc, std::string const& path,
                       std::shared_ptr<kerrow::logger_base> const& logger);

} // namespace tollary::plugin
