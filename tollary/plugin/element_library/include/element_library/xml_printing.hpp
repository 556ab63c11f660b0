#pragma once

// Printing parsed documents back as text with one tab per level. Such a
// print repeats the indentation on every line, so a deeply nested
// document of outside origin would print quadratically large (100,000
// levels: some ten gigabytes); the print here refuses before it starts.

#include <cstddef>
#include <stdexcept>
#include <string>

#include <pugixml.hpp>

namespace tollary::plugin {

// The print would be out of all proportion to the text it came from.
class xml_print_too_large : public std::length_error {
public:
    using std::length_error::length_error;
};

// Tabs that printing the node's content would write, at most: two lines
// per node, each indented by its depth below the node.
std::size_t indentation_bound(pugi::xml_node const& node);

// pugixml's print with one tab per level (the indent flag only: no
// declaration, UTF-8). xml_print_too_large when the indentation alone
// could pass 8 times `source_size` plus 16 MiB.
std::string print_tab_indented(pugi::xml_node const& node, std::size_t source_size);

} // namespace tollary::plugin
