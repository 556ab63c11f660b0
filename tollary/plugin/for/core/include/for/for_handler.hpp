#pragma once

#include <memory>

#include "kerrow/async/run_in_pieces.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// The loop actor: in pre, each body element of the loop element runs once
// per value collected by the value children before it, as sub-items of the
// loop's item carrying the value in the variable `var`. With
// item_collapsed_loop="yes" each run starts only when the one before has
// finished and been released.
//
// The pre goes in pieces of the engine's loop, the loop's item keeping its
// place in the pre queue meanwhile (the items it makes wait behind it): a
// long `range` or `dir` is worked out on the thread pool (a `dir` from the
// target's snapshot), `in` children and the items are made a budget a
// piece. Everything the loop reads is of one instant: a change in the
// document between two pieces of the reading starts it again.
class for_handler : public schedule::actor_impl {
public:
    // The most values one `range` child gives; a pattern such as "*" would
    // otherwise count up to 2147483646.
    static constexpr std::size_t range_limit = 100000;

    for_handler(schedule::sequencer const& engine, trevo::node const& settings);

    void pre(schedule::item i) override;

private:
    std::shared_ptr<schedule::moment_timer const> timer_;
};

// The pre's pieces: `at_once` is the number of values (a `range`'s, the
// children of a `dir`'s target) up to which they are worked out on the
// loop; a step is an item made or an `in` child flattened.
inline kerrow::piece_sizes for_pieces{.at_once = 4096, .steps_per_look = 64};

// The module's steps (the actor "for", its handler entry).
plugin_definition const& for_plugin();

} // namespace tollary::plugin
