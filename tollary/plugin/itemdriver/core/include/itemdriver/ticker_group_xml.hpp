#pragma once

// The document a scrolling-ticker player sends for one element: a group
// of exactly that element, its design the scene location of the element's
// own `plexo` node (else of its first template's), its field values as
// control values in name order:
//
//   <?xml version="1.0" encoding="UTF-8" ?><group name="NAME"><element
//   key="1"><design>LOCATION</design><value label="FIELD"
//   attribute="control">VALUE</value>...</element></group>
//
// (one text, nothing between the parts). The name, the design, the field
// names and the values are XML-escaped. Each call finds the templates
// afresh and keeps nothing. Engine thread; reads the tree only.

#include <string>

#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// The prefix, "_" and a new unique id.
std::string make_ticker_group_name(std::string const& prefix);

// The group document, or the empty text when the element cannot be sent.
std::string build_ticker_group_xml(schedule::item item, trevo::node const& element, std::string const& group_name,
                                   kerrow::logger_ptr const& logger);

// The element fragment, or the empty text (a node that is not an
// "element", no Plexo node, no or an empty location; each but the first
// logged at level 20). Errors of the element model pass.
std::string build_ticker_element_xml(schedule::item const& item, trevo::node const& element,
                                     kerrow::logger_ptr const& logger);

} // namespace tollary::plugin
