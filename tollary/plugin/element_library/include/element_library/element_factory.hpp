#pragma once

// The element factory: the right element kind for a node, by its tag, its
// children and its collection node.

#include <memory>
#include <string>

#include "element_library/element_collection.hpp"
#include "element_library/generic_element.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"

namespace tollary::plugin {

// The collection of the node, built with the logger alone.
std::shared_ptr<element_collection> create_element_collection(trevo::node const& n,
                                                              std::shared_ptr<kerrow::logger_base> logger);

// In this order: "ref" -> ref_element, "video" -> video_element,
// videowall, composite, a "quenby" child -> quenby_element, a playlist
// collection -> playlist_element, a "master_template" child ->
// sarkel_4layer_element, a weather playlist entry -> weather_element,
// else sarkel_simple_element. Plain groups are create_generic_element's.
std::shared_ptr<generic_element> create_element(trevo::node const& n, std::shared_ptr<kerrow::logger_base> logger);

// A plain group (tag "group", no `instance`) as a group_element; any
// other node as create_element makes it.
std::shared_ptr<generic_element> create_generic_element(trevo::node const& n,
                                                        std::shared_ptr<kerrow::logger_base> logger);

// Parses the XML into a new element node, appends it where the
// collection stores new elements and gives its element.
// element_collection_error "Failed to create an element from the given
// xml.\n<xml>" when no element results (nothing is appended);
// element_collection_not_found "Element path <path> of the collection
// names no node." when the collection's "element_path" leads nowhere.
std::shared_ptr<generic_element> create_element_from_xml(trevo::document const& doc,
                                                         std::shared_ptr<element_collection> const& collection,
                                                         std::string const& xml,
                                                         std::shared_ptr<kerrow::logger_base> logger);

// Where new elements of the collection node go: the node at the path of
// its "element_path" child (null when that names nothing), else its
// "elements" child, else the node itself.
trevo::node get_element_target_node(trevo::node const& collection_node);

} // namespace tollary::plugin
