#pragma once

#include <memory>
#include <tuple>

#include <pugixml.hpp>

#include "trevo/node.hpp"

namespace tollary::trevo {

using pugi_parse = std::tuple<pugi::xml_parse_result, pugi::xml_document>;

// The pugixml parse of the XML text the node holds (the concatenation of
// its text children). Parsed once per version of the node: the parse is
// kept as the node's component "pugi_cache" together with the snapshot it
// was made from, and handed out again while the node's snapshot is that
// same object; any change at or below the node makes a new one. Bad XML
// is not an error here: the parse result tells. A null node gives a parse
// of the empty text, not cached. Under the document lock; the result is
// immutable and may be read on any thread afterwards.
std::shared_ptr<pugi_parse const> get_xml_from_node(node const& n);

} // namespace tollary::trevo
