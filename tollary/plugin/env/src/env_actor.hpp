#pragma once

#include <string>

#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// Evaluates the condition and arithmetic language written as the children
// of its element: attributes become item variables, `def` sets one,
// `equals`, `equals_one_of`, `exists`, `contains` and `startswith` set the
// condition, `then` and `else` run nested blocks, `add` to `remainder`
// compute on 32-bit integers, and any other element is scheduled. In pre,
// or in run when the element's `phase` is "run". Diagnostics go to
// standard error.
class env : public schedule::actor_impl {
public:
    env(schedule::sequencer const& engine, trevo::node const& settings);

    void pre(schedule::item i) override;
    void run(schedule::item i) override;
    void post(schedule::item i) override;
};

// Sets the element's attributes as variables, then walks its children.
void evaluate_env_element(schedule::item const& i);

} // namespace tollary::plugin
