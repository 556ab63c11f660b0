#pragma once

// What the stored contexts and the built groups share: names and values
// written into XML text, the parse into the document, and the replacement
// of a stored entry in its place.

#include <string>
#include <utility>
#include <vector>

#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::shapewright {

// The entry name the tree gives an element named by the text ("/" written
// "_SLASH_", broken UTF-8 repaired); empty for "", "." and "..", which
// name no entry of their own.
std::string stored_entry_name(std::string const& text);

// The text escaped for XML character data and attribute values.
std::string xml_text(std::string const& text);

// "<entry name=\"NAME\">VALUE</entry>" indented, with its line end.
std::string value_line(int indent, std::string const& name, std::string const& value);

// The element of the XML text, detached in the document; task_error when
// the tree cannot read it.
trevo::node parse_element(trevo::document const& doc, std::string const& xml);

// The reader drops text that is only blanks (it reads as indentation) and
// XML cannot carry every character: a value that did not come through is
// written into its entry of `parent` directly.
void keep_exact_values(trevo::node const& parent, std::vector<std::pair<std::string, std::string>> const& values);

// Puts `fresh` into `container` in the place of the child of the same
// entry name (removed), else at the end.
void replace_in_place(trevo::node const& container, trevo::node const& fresh);

} // namespace tollary::plugin::shapewright
