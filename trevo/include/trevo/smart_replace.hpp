#pragma once

#include <chrono>
#include <memory>

#include "trevo/node.hpp"

namespace tollary::trevo {

// Makes the content of `destination` equal to that of `source` with few
// changes, each an ordinary node operation with its ordinary events:
// attributes are set where they differ (those only the destination has
// become empty), children with the same entry name, node type and tag are
// merged in place (recursively; texts set where they differ), and the
// children's order is corrected along a longest common subsequence, so
// children already in the right relative order stay where they are.
// Source children that are not matched are moved into the destination;
// the source is not used again. The destination keeps its entry name and
// tag. Exceptions of the node operations propagate with the destination
// partly updated. No lock: call it under the document lock.
void smart_replace(node const& destination, node const& source);

// Its part for the node itself: the destination's attributes become the
// source's, set only where they differ (those only the destination has
// become empty). No lock: call it under the document lock.
void smart_replace_attributes(node const& destination, node const& source);

// smart_replace a part at a time, each part under the document lock with
// other work between the parts (a destination of thousands of children):
// the same changes in the same order, the destination's own children each
// merged in one part. The source is the caller's (detached, or left alone
// meanwhile). Another change to the destination's subtree between two
// parts (its content snapshot is kept to tell) makes the rest of the work
// one part, from what is then found: the destination's attributes merged
// again, its children made those of the first pass (a matched child
// removed meanwhile is put back, one that came meanwhile goes); a child's
// content that someone changed after it was merged stays as they left it.
class smart_replacement {
public:
    smart_replacement(node destination, node source);
    ~smart_replacement();
    smart_replacement(smart_replacement const&) = delete;
    smart_replacement& operator=(smart_replacement const&) = delete;

    // Works until the deadline has passed (at least one change or a part of
    // the order's table); true once the replacement is complete.
    bool step(std::chrono::steady_clock::time_point deadline);
    // Whether someone else changed the destination between two parts.
    bool interrupted() const noexcept;

private:
    struct state;
    std::unique_ptr<state> state_;
};

} // namespace tollary::trevo
