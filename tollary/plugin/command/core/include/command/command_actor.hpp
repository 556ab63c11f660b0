#pragma once

#include <memory>

#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// Runs the element's text as a line script in pre: "path=text" lines
// (starting with "/" or "./") write tree texts, other "name=value" lines
// define variables, and every other line runs a command element now, as a
// child item carrying the variables and its arguments ("1", "2", ...).
// Diagnostics go to standard error.
class command : public schedule::actor_impl {
public:
    command(schedule::sequencer const& engine, trevo::node const& settings);

    void pre(schedule::item i) override;
    void run(schedule::item i) override;
    void post(schedule::item i) override;

private:
    std::shared_ptr<schedule::moment_timer const> timer_;
};

} // namespace tollary::plugin
