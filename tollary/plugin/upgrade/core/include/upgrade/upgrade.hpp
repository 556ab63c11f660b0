#pragma once

#include <memory>

#include "kerrow/log/logger.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/phase_end.hpp"
#include "sequencer/sequencer.hpp"

namespace tollary::schedule {

// The actor "upgrade": carries out the subcommands below its element in
// order, in its pre phase. The one subcommand, make_runnable, turns a data
// entry into an element that can be scheduled, in the same place and with
// the same attributes and content; a large one is copied in pieces
// (make_runnable_in_pieces), the item keeping its place in the pre queue
// (item::go_on_after): later items wait for it.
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
    // What the copies under way are owned by.
    std::shared_ptr<char const> life_ = std::make_shared<char const>();
};

} // namespace tollary::schedule
