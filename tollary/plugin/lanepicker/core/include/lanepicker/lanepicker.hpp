#pragma once

#include "kerrow/log/logger.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/sequencer.hpp"

namespace tollary::plugin {

// The channel allocation handler: `pre` queues the item to run, `run`
// allocates (see allocation_context and allocation_table).
class lanepicker : public schedule::actor_impl {
public:
    lanepicker(schedule::sequencer const& engine, trevo::node const& settings);

    void pre(schedule::item i) override;
    void run(schedule::item i) override;

private:
    kerrow::logger_ptr logger_;
};

} // namespace tollary::plugin
