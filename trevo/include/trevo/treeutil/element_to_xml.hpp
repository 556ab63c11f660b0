#pragma once

#include <string>

#include "trevo/node.hpp"

namespace tollary::trevo::treeutil {

// The node's subtree as indented XML, through the writer the XML layer
// installed (set_xml_writer); trevo_error while none is installed.
std::string element_to_xml(node n);

} // namespace tollary::trevo::treeutil
