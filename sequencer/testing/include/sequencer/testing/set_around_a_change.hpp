#pragma once

// Test support for the doors whose filters work ahead of a flatten off the
// loop (sequencer/readied_ahead.hpp): the value a `set` writes through
// them, in one piece and off the loop while another client changes the
// tree.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/node.hpp"

namespace tollary::schedule::testing {

struct values_around_a_change {
    std::string flattened; // the value flattened for an item, nothing readied, before the change
    std::string one_piece; // a set in one piece, before the change
    std::string off_loop;  // a set whose value the door made off the loop, the change made meanwhile
    std::string behind;    // what a set behind it at the same moment read of its target
    std::string changed;   // a set in one piece after the change
    int changes = 0;       // how often the change ran
};

// Sets of `<value>value_xml</value>` (the plug-ins "set" and "ref" and the
// door's loaded, the host started), each in an entry of its own below
// /runs at one moment with a set behind it that copies its target: after
// the value's plain flatten, first in one piece; then with the door's work off the loop whatever its
// size, `change(root)` running on the pool thread under the document lock
// before the work, as another client's change; then in one piece again.
// The door's sizes are as they were afterwards.
values_around_a_change set_around_a_change(plugin_test_host& host, std::string const& door,
                                           std::string const& value_xml,
                                           std::function<void(trevo::node const& root)> const& change);

// The checks of every door: the change ran once; the plain flatten, the
// set in one piece, the set off the loop and what the set behind it read
// are all `before`; the set after the change `after`.
inline void expect_values_of_the_instant_read(values_around_a_change const& v, std::string const& before,
                                              std::string const& after) {
    EXPECT_EQ(v.changes, 1);
    EXPECT_EQ(v.flattened, before);
    EXPECT_EQ(v.one_piece, before);
    EXPECT_EQ(v.off_loop, before);
    EXPECT_EQ(v.behind, before);
    EXPECT_EQ(v.changed, after);
}

} // namespace tollary::schedule::testing
