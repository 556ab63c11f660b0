#pragma once

#include <string>
#include <string_view>

namespace kerrow::xml {

// Whether `name` (UTF-8) is an XML 1.0 Name: a NameStartChar followed by
// NameChars. The empty string is not a name.
bool is_valid_xml_name(std::string_view name) noexcept;

// Turn any text into a usable XML element or attribute name. A valid name
// comes back unchanged. Otherwise every character that may not stand where
// it is becomes a word: " " -> "_SPACE_", "/" -> "_SLASH_", anything else
// (bytes of broken UTF-8 included) -> "_x" + upper-case hex + "_"; a name
// that would start with a digit, "-", "." or a combining mark gets a
// leading "_"; the empty text becomes "_EMPTY_".
std::string xml_escape_non_valid_element_characters_with_special_words(std::string const& name);
std::string xml_escape_non_valid_attribute_characters_with_special_words(std::string const& name);

} // namespace kerrow::xml
