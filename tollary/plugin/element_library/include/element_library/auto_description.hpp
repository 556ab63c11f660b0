#pragma once

// An element's description made from its own field values, each cut down
// to something readable (an asset's title, rich text's words, a URL's or
// path's last part) and joined by "/".

#include <string>

#include "kerrow_atom/namespace_resolver.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class payload_texts;

// Rewrites `description` from the `data_sequence` entry, else the `data`
// entry, leaving sub-fields (names with ".") out; nothing when
// `showautodescription` is "false". An empty `showautodescription`
// becomes "true".
// `known`: a payload's texts just applied, whose description parts are
// worked out already.
void update_auto_description(trevo::node const& element, payload_texts const* known = nullptr);
// What a field's text gives the description: its readable text
// (xml_value_text) when it has one, line breaks as blanks, " " when empty,
// then short_resource_name.
std::string description_part(std::string value);
// An Atom entry's title (" " when empty), an XSL-FO wrapper's text, else
// empty (also for text that is not XML).
std::string xml_value_text(std::string const& text);
// The last part of an http(s) URL without its query, or the file name of a
// "\\server" or "C:\" path; the fallback otherwise.
std::string short_resource_name(std::string const& text, std::string const& fallback);
bool is_atom_entry_name(kerrow::xml::expanded_name const& name);
bool is_xsl_fo_wrapper_name(kerrow::xml::expanded_name const& name);

} // namespace tollary::plugin
