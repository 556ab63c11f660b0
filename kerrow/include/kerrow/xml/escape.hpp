#pragma once

#include <string>
#include <string_view>

namespace kerrow {

// XML escaping of texts, for character data and double-quoted attribute
// values alike. "&", "<", ">" and '"' become entity references; tab, line
// feed and carriage return become character references, so that neither
// attribute-value normalisation nor line-end handling changes them; a
// character XML cannot hold (other control characters, U+FFFE, U+FFFF) and
// every byte that is not part of valid UTF-8 become U+FFFD. The result is
// always well-formed, valid UTF-8.
bool needs_xml_escaping(std::string_view text);
std::string xml_escape_text(std::string_view text);

// The same, and every character above max_char (127 for 7-bit output) as
// a decimal character reference.
bool needs_xml_utf8_escaping(std::string_view text, unsigned max_char);
std::string xml_escape_utf8_text(std::string_view text, unsigned max_char);

// Names usable as XML element or attribute names; valid names (XML 1.0
// names, the set Expat reads) come back unchanged. Otherwise: an empty
// name becomes "_", a name whose first character may not start a name gets
// "_" in front, and each character that may not stand in a name becomes a
// word such as "_SPACE_", "_SLASH_" or "_x00A0_" (a stray byte "_xFF_").
bool is_valid_xml_name(std::string_view name) noexcept;
std::string xml_escape_non_valid_element_characters_with_special_words(std::string_view name);
std::string xml_escape_non_valid_attribute_characters_with_special_words(std::string_view name);

} // namespace kerrow
