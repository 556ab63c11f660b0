#pragma once

#include <memory>

#include "handler_pieces/ordered_phases.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/sequencer.hpp"

namespace tollary::schedule {

// The actor "upgrade": carries out the subcommands below its element in
// order, in its pre phase. The one subcommand, make_runnable, turns a data
// entry into an element that can be scheduled, in the same place and with
// the same attributes and content; a large one is copied in pieces
// (make_runnable_in_pieces), and the handler's later items wait for it.
class upgrade : public actor_impl {
public:
    upgrade(sequencer const& engine, trevo::node const& settings);

    void pre(item i) override;
    void run(item) override {}
    void post(item) override {}

private:
    struct subcommands;
    // Carries out the item's subcommands from the next one on, each after
    // the one before has ended; the phase's end once all are done.
    void carry_out(std::shared_ptr<subcommands> const& work);

    weak_sequencer engine_;
    kerrow::logger_ptr logger_;
    tollary::plugin::ordered_phases phases_;
    // What the copies under way are owned by.
    std::shared_ptr<char const> life_ = std::make_shared<char const>();
};

} // namespace tollary::schedule
