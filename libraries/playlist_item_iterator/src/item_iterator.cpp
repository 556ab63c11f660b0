/*
 * Supplies the two node tests that steer the base iterator: where it stops and what it skips.
 */
#include "playlist_item_iterator/item_iterator.hpp"

#include <utility>

namespace tollary::plugin::playlist {

item_iterator::item_iterator(trevo::node const& start, trevo::node const& root, std::string key_attribute)
    : trevo_iterator(start, root), key_attribute_(std::move(key_attribute)) {}

bool item_iterator::is_leaf(trevo::node const& n) const {
    // Text nodes are turned away first, so that attributes are only read from elements.
    if (n->type() != trevo::node_types::element_node) return false;
    return !n->get_attribute(key_attribute_).empty() && n->get_attribute("exists").empty();
}

bool item_iterator::should_ignore(trevo::node const& n) const { return n->type() == trevo::node_types::text_node; }

} // namespace tollary::plugin::playlist
