#pragma once

#include <memory>

#include "kerrow/log/logger.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class state_plan;

// The state machine actor: a state element plans next states for its state
// node (the entry at its `path`, else its parent) and the node's plan
// enters them one after the other. Acts in run, or in pre when the
// element's child `phase` reads "pre". Writes no status.
class state : public schedule::actor_impl {
public:
    state(schedule::sequencer const& engine, trevo::node const& settings);

    void pre(schedule::item i) override;
    void run(schedule::item i) override;
    void post(schedule::item i) override;

private:
    std::shared_ptr<state_plan> get_or_create_plan(schedule::item const& i) const;

    kerrow::logger_ptr logger_;
    std::shared_ptr<schedule::moment_timer const> timer_;
};

} // namespace tollary::plugin
