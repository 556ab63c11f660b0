/*
 * Builds a single element as a string; only the content can be escaped.
 */
#include "kerrow/xml/xmlutil.hpp"

#include "kerrow/xml/escape.hpp"

namespace kerrow::xml::xmlutil {

std::string mkelm(std::string_view name, std::string_view content, bool escape, std::string_view attributes) {
    std::string out;
    // The 6 covers the brackets, slash and space; escaping may lengthen the content, and the
    // string then grows.
    out.reserve(2 * name.size() + content.size() + attributes.size() + 6);
    out += '<';
    out += name;
    if (!attributes.empty()) {
        out += ' ';
        out += attributes;
    }
    out += '>';
    if (escape)
        out += xml_escape_text(content);
    else
        out += content;
    out += "</";
    out += name;
    out += '>';
    return out;
}

} // namespace kerrow::xml::xmlutil
