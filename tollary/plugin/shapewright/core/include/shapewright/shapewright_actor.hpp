#pragma once

// The actor of handler "shapewright": newsroom messages scheduled as
// elements reach it, and its post hands each to the parser. It reports no
// status of its own.

#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "shapewright/shapewright_parser.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::shapewright {

class shapewright : public schedule::actor_impl {
public:
    shapewright(schedule::sequencer const& engine, trevo::node const& settings);

    void pre(schedule::item i) override;
    void run(schedule::item i) override;
    void post(schedule::item i) override;

    shapewright_parser& parser() noexcept { return parser_; }

private:
    schedule::item context_;
    shapewright_parser parser_;
};

} // namespace tollary::plugin::shapewright
