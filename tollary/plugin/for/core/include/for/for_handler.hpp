#pragma once

#include <memory>

#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// The loop actor: in pre, each body element of the loop element runs once
// per value collected by the value children before it, as sub-items of the
// loop's item carrying the value in the variable `var`. With
// item_collapsed_loop="yes" each run starts only when the one before has
// finished and been released.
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

} // namespace tollary::plugin
