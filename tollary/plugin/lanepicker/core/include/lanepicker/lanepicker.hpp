#pragma once

#include <memory>

#include "kerrow/log/logger.hpp"
#include "handler_pieces/ordered_phases.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/sequencer.hpp"

namespace tollary::plugin {

// The channel allocation handler: `pre` queues the item to run, `run`
// allocates (see allocation_context and allocation_table), reading the
// playlist in pieces (deal_in_pieces); a later run of the handler waits
// for the deal before it.
class lanepicker : public schedule::actor_impl {
public:
    lanepicker(schedule::sequencer const& engine, trevo::node const& settings);

    void pre(schedule::item i) override;
    void run(schedule::item i) override;

private:
    void deal(schedule::item const& i, ordered_phases::phase_end end);

    schedule::weak_sequencer engine_;
    kerrow::logger_ptr logger_;
    ordered_phases phases_;
    // What the deals under way are owned by.
    std::shared_ptr<char const> life_ = std::make_shared<char const>();
};

} // namespace tollary::plugin
