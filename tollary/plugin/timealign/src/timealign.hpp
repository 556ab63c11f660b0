#pragma once

#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// The time-align handler. The element's own item gets the time-match data
// and every child added with its window; the re-evaluation items that the
// engine plans for a child come back here and plan that child's next
// window. The per-item state lives in the items' handler data.
//
// Construction publishes on the handler entry that the handler takes
// "next on elements node" requests (its capability list is rewritten).
// Engine thread, document lock held.
class timealign : public schedule::actor_impl {
public:
    timealign(schedule::sequencer const& engine, trevo::node const& settings);

    void pre(schedule::item i) override;
    void run(schedule::item i) override;
    void post(schedule::item i) override;

private:
    trevo::node settings_;
};

} // namespace tollary::plugin
