#pragma once

// Element data that points elsewhere: a "ref" element whose text is a tree
// path, or whose first child "varnode" names an environment node of the
// item with a path below it. Broken references are reported on the
// standard error stream; nothing here throws for a missing node.

#include "sequencer/item.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/walk_budget.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace tollary::plugin::plexocmd {

// Follows the node while it is a reference; another node comes back as it
// is. A reference met a second time on the chain ends it as a broken one
// (the empty node).
trevo::node resolve_reference(schedule::item item, trevo::node node);

// The references of one walk of element data, each chain resolved once: a
// link met again (siblings that each name the next) costs one step, not
// the rest of its chain again. Every link followed counts in the request's
// budget (walk_bound_reached past it). For one walk in one step: what it
// resolved is not checked against later changes of the tree.
class reference_walk {
public:
    explicit reference_walk(trevo::treeutil::walk_budget& budget) : budget_(&budget) {}
    // resolve_reference, with what this walk resolved before.
    trevo::node resolve(schedule::item const& item, trevo::node const& node);
    trevo::treeutil::walk_budget& budget() const noexcept { return *budget_; }

private:
    trevo::treeutil::walk_budget* budget_;
    // By trevo::node_identity of each reference resolved: where it leads.
    std::unordered_map<std::uint64_t, trevo::node> ends_;
};
// The node's first child is named "varnode".
bool is_environment_reference(trevo::node const& node);
// The standard-error line of a broken reference.
void report_invalid_reference(std::string const& path);
trevo::node resolve_environment_reference(schedule::item const& item, trevo::node const& reference);

} // namespace tollary::plugin::plexocmd
