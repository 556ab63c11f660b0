#pragma once

// A standalone copy of an element of a parsed document.

#include <pugixml.hpp>

#include <memory>

namespace tollary::plugin::util {

// A new document whose document element is a copy of the element, with the
// namespace declarations of its ancestors added for the prefixes (and the
// default namespace) that the copy uses: printed, it reads on its own.
std::unique_ptr<pugi::xml_document> node_namespace_resolver(pugi::xml_node element);

} // namespace tollary::plugin::util
