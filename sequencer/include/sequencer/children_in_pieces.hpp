#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/item_queue.hpp"
#include "sequencer/moment.hpp"
#include "trevo/node.hpp"

namespace tollary::schedule {

// What sequencer::schedule_children does with sub-items of `parent`, a
// piece at a time, so that the scheduling of an element of many children
// can be spread over turns of the engine's loop: every element child that
// is not an `entry`, in order, at `when`. Each piece runs under the
// document lock.
//
// The element may change between two pieces. The work is the children the
// element had when it was made, in that order: each is scheduled once, at
// its turn, when it is still the element's child then; one that is not
// (removed, moved elsewhere) is skipped, and scheduled at the end after
// all when it is the element's child again by then. A child inserted
// meanwhile, ahead of the walk or behind it, is not scheduled; one moved
// within the element keeps its first turn. So every child that was there
// when the work began and is there when it ends is scheduled once.
class children_in_pieces {
public:
    children_in_pieces(item parent, trevo::node element, moment const& when);
    children_in_pieces(children_in_pieces&&) noexcept;
    children_in_pieces& operator=(children_in_pieces&&) noexcept;
    // Items still held are let go of, as a reset lets go of queued ones
    // (work dropped unfinished: the loop ended).
    ~children_in_pieces();

    // From now on the items made wait out of the engine's reach (active,
    // status "prequeue") until release() lets them go, so that nothing
    // the work schedules runs before the work is answered.
    void hold();
    // Looks at most `children` more children; true once all are scheduled.
    bool schedule(std::size_t children);
    // Moves at most `items` held items into the engine's pre-queue, in
    // queue order; true once none is held.
    bool release(std::size_t items);

private:
    void schedule_child(trevo::node const& c);

    item parent_;
    trevo::node element_;
    moment when_;
    std::vector<trevo::node> children_; // the element's element children when the work began
    std::size_t next_ = 0;
    std::vector<trevo::node> away_; // not the element's at their turn
    std::unique_ptr<item_queue> held_;
};

} // namespace tollary::schedule
