#pragma once

// Namespaces of client documents read with pugixml, which keeps prefixed
// names as written.

#include <pugixml.hpp>

#include <string>

namespace tollary::plugin::webhall {

// The namespace the element's prefix is bound to, from it upwards ("" for
// none, or where it is undeclared with an empty value).
inline std::string namespace_of(pugi::xml_node element) {
    std::string const name = element.name();
    std::size_t const colon = name.find(':');
    std::string const attribute = colon == std::string::npos ? "xmlns" : "xmlns:" + name.substr(0, colon);
    for (pugi::xml_node n = element; n; n = n.parent())
        if (pugi::xml_attribute a = n.attribute(attribute.c_str()))
            return a.value();
    return {};
}

inline std::string local_name(pugi::xml_node element) {
    std::string const name = element.name();
    std::size_t const colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

} // namespace tollary::plugin::webhall
