/*
 * Prints an XML tree indented with tabs, after adding up how many tabs the output could need and
 * throwing when that sum passes a limit based on the source size. The check comes first so that
 * deep nesting is refused before any output is built.
 */
#include "element_library/xml_printing.hpp"

#include <sstream>

namespace tollary::plugin {

std::size_t indentation_bound(pugi::xml_node const& node) {
    std::size_t total = 0;
    std::size_t depth = 0;
    pugi::xml_node n = node.first_child();
    if (!n) return 0;
    // Pre-order without recursion: the depth of outside documents is theirs.
    for (;;) {
        total += 2 * depth;
        if (pugi::xml_node child = n.first_child()) {
            n = child;
            ++depth;
            continue;
        }
        // Climbing stops at the starting node before looking at its siblings, so nothing outside
        // its subtree is counted.
        while (!n.next_sibling()) {
            n = n.parent();
            if (n == node) return total;
            --depth;
        }
        n = n.next_sibling();
    }
}

std::string print_tab_indented(pugi::xml_node const& node, std::size_t source_size) {
    std::size_t const limit = 8 * source_size + (std::size_t(16) << 20);
    if (indentation_bound(node) > limit)
        throw xml_print_too_large("The document is nested too deeply to be printed indented.");
    std::ostringstream out;
    node.print(out, "\t", pugi::format_indent);
    return out.str();
}

} // namespace tollary::plugin
