#pragma once

// The items of a playlist in document order. An item is an element whose
// key attribute (a channel, an item type) is not empty and whose `exists`
// attribute is empty: the walk stops at it and never looks inside. Every
// other element is a group the walk enters; text nodes are skipped.
//
//   playlist::item_iterator it(elements, elements, "channel");
//   for (trevo::node n = it.next(); n != elements; n = it.next()) ...
//
// next() never returns `start` as an item; when no item follows it
// returns the root (never the null node), so callers compare with the root.

#include <string>

#include "trevo/node.hpp"
#include "trevo/trevo_iterator.hpp"

namespace tollary::plugin::playlist {

class item_iterator : public trevo::trevo_iterator {
public:
    // `start` lies in the subtree of `root` or is `root`.
    item_iterator(trevo::node const& start, trevo::node const& root, std::string key_attribute);

    bool is_leaf(trevo::node const& n) const override;
    bool should_ignore(trevo::node const& n) const override;

    std::string const& key_attribute() const noexcept { return key_attribute_; }

private:
    std::string key_attribute_;
};

} // namespace tollary::plugin::playlist
