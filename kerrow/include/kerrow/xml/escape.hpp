#pragma once

#include <cstddef>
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

// The text with what xml_escape_text turns into U+FFFD so turned (a
// character XML cannot hold, a byte that is not part of valid UTF-8) and
// nothing else changed: for writers that escape the markup characters
// themselves. False, `out` untouched, when there is nothing to replace.
bool replace_non_xml_characters(std::string_view text, std::string& out);

// The same, and every character above max_char (127 for 7-bit output) as
// a decimal character reference.
bool needs_xml_utf8_escaping(std::string_view text, unsigned max_char);
std::string xml_escape_utf8_text(std::string_view text, unsigned max_char);

// xml_escape_text's result written at `out`, which has room for
// xml_escaped_size_bound(text.size()) bytes; answers the end of what was
// written. For writers that collect their output in a buffer of their own.
char* xml_escape_text_to(char* out, std::string_view text) noexcept;
inline constexpr std::size_t xml_escaped_size_bound(std::size_t size) noexcept { return 8 * size; }

// Names usable as XML element or attribute names; valid names (XML 1.0
// names, the set Expat reads) come back unchanged. Otherwise: an empty
// name becomes "_", a name whose first character may not start a name gets
// "_" in front, and each character that may not stand in a name becomes a
// word such as "_SPACE_", "_SLASH_" or "_x00A0_" (a stray byte "_xFF_").
bool is_valid_xml_name(std::string_view name) noexcept;
std::string xml_escape_non_valid_element_characters_with_special_words(std::string_view name);
std::string xml_escape_non_valid_attribute_characters_with_special_words(std::string_view name);

} // namespace kerrow
