#pragma once

#include <string>
#include <string_view>

namespace kerrow::xml::xmlutil {

// The text of one element: "<name attributes>content</name>". `attributes`
// is written as it stands after a blank (nothing when empty); the content
// is XML-escaped (kerrow::xml_escape_text) when `escape` is set, else
// written unchanged, so that markup in it becomes child elements. The name
// is not checked.
std::string mkelm(std::string_view name, std::string_view content, bool escape, std::string_view attributes);

} // namespace kerrow::xml::xmlutil
