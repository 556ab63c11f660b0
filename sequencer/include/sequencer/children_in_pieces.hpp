#pragma once

#include <cstddef>

#include "sequencer/item.hpp"
#include "sequencer/moment.hpp"
#include "trevo/node.hpp"

namespace tollary::schedule {

// What sequencer::schedule_children does with sub-items of `parent`, a
// piece at a time, so that the scheduling of an element of many children
// can be spread over turns of the engine's loop: every element child that
// is not an `entry`, in order, at `when`. The element may change between
// two pieces: the walk goes on from the child where it stopped while that
// child is still the element's, and ends when it is not. Each piece runs
// under the document lock.
class children_in_pieces {
public:
    children_in_pieces(item parent, trevo::node element, moment const& when);

    // Looks at most `children` more children; true once all are scheduled.
    bool schedule(std::size_t children);

private:
    item parent_;
    trevo::node element_;
    moment when_;
    trevo::node next_;
};

} // namespace tollary::schedule
