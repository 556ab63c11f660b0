#pragma once

#include <functional>
#include <string>

#include "trevo/node.hpp"
#include "trevo/trevo_iterator.hpp"

namespace tollary::plugin {

using node_predicate = std::function<bool(trevo::node const&)>;

// A walk over the carousel node's subtree that stops only at entries to
// step back to: `backstep` "rerun", the marking attribute "carousel" and
// accepted by the predicate. Everything else is skipped, so `prev` from an
// entry gives the nearest such entry before it, or the root.
class backstep_iterator : public trevo::trevo_iterator {
public:
    backstep_iterator(trevo::node const& start, trevo::node const& root, std::string attribute,
                      node_predicate predicate);

    bool is_leaf(trevo::node const& n) const override;
    bool should_ignore(trevo::node const& n) const override;

private:
    std::string attribute_;
    node_predicate predicate_;
};

} // namespace tollary::plugin
