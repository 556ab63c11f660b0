#pragma once

#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// The time-align handler. The element's own item gets the time-match data
// and every child added with its window; the re-evaluation items that the
// engine plans for a child come back here and plan that child's next
// window. The per-item state lives in the items' handler data.
//
// The children there at the pre are added in pieces of the engine's loop,
// the item keeping its place in the pre queue meanwhile; the additions the
// changes heard meanwhile call for come after them (schedule::matchdata
// holds them back), as after a pre done at once.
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
    kerrow::logger_ptr logger_;
};

// The pre's pieces: a step is a child added.
inline kerrow::piece_sizes timealign_pieces{.steps_per_look = 32};

// The module's steps (the actor and the carousel iterator "timealign", its
// handler entry).
plugin_definition const& timealign_plugin();

} // namespace tollary::plugin
