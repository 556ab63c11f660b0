#pragma once
// What the readers of the service's documents share.

#include "kerrow_atom/namespace_resolver.hpp"

#include <pugixml.hpp>

#include <string>

namespace tollary::plugin::dramsey3::detail {

inline bool is_named(kerrow::xml::expanded_name const& name, char const* namespace_uri, char const* local) {
    return name.namespace_uri == namespace_uri && name.local_name == local;
}

// The first text or character-data child, unchanged; empty without one.
inline std::string element_text(pugi::xml_node const& node) { return node.child_value(); }

// A body parsed as the readers parse it: pugixml's defaults, from memory.
inline pugi::xml_parse_result load(pugi::xml_document& document, std::string const& text) {
    return document.load_buffer(text.data(), text.size());
}

} // namespace tollary::plugin::dramsey3::detail
