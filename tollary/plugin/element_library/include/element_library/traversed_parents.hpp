#pragma once

// The parents a search below a location steps into: the location, then
// every node the traversal decider enters through them, pre-order, each
// with the places among its children of those it enters. Taken once for one
// state of the location's content and kept while that content is unchanged:
// its snapshot is held, so any change below gives the location new content.
// With ids that are entry names, a lookup then asks each parent's name
// index for its one child of that name instead of comparing every child's id.

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "element_library/element_filter.hpp"
#include "trevo/node.hpp"
#include "trevo/node_data.hpp"

namespace tollary::plugin {

class traversed_parents {
public:
    // Whether what was taken is that of `location` as it is now.
    bool holds_for(trevo::node const& location) const;
    // Takes them from `location` now; `decider` must enter by tag alone
    // (depth_traversal_decider::enters_tag).
    void take(trevo::node const& location, depth_traversal_decider const& decider);
    // The first node in pre-order, among the parents' children named
    // `name`, that `accept` takes; null when none does. Valid while
    // holds_for the location.
    trevo::node first_named(std::string const& name, std::function<bool(trevo::node const&)> const& accept) const;
    // Every such node, in pre-order.
    std::vector<trevo::node> all_named(std::string const& name,
                                       std::function<bool(trevo::node const&)> const& accept) const;
    // Children read by the last take (tests).
    std::size_t children_read() const noexcept { return children_read_; }

private:
    struct parent {
        trevo::node_impl* node;
        // Of each entered child: its place, and its own entry in parents_.
        std::vector<std::pair<std::size_t, std::size_t>> entered;
    };
    // Hands each accepted named node below `entry`, pre-order, to `take`
    // until it answers false; false then.
    bool each_named_below(std::size_t entry, std::string const& name,
                          std::function<bool(trevo::node const&)> const& accept,
                          std::function<bool(trevo::node const&)> const& take) const;

    // Compared, never followed; alive while `then_` is the location's content.
    trevo::node_impl const* location_ = nullptr;
    trevo::const_node_data_ptr then_;
    std::vector<parent> parents_;
    std::size_t children_read_ = 0;
};

} // namespace tollary::plugin
