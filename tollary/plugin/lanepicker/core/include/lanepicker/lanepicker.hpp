#pragma once

#include <memory>

#include "kerrow/log/logger.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/phase_end.hpp"
#include "sequencer/sequencer.hpp"

namespace tollary::plugin {

// The channel allocation handler: `pre` queues the item to run, `run`
// allocates (see allocation_context and allocation_table), reading the
// playlist in pieces (deal_in_pieces), the item keeping its place in the
// run queue (item::go_on_after): later runs wait for the deal before them.
class lanepicker : public schedule::actor_impl {
public:
    lanepicker(schedule::sequencer const& engine, trevo::node const& settings);

    void pre(schedule::item i) override;
    void run(schedule::item i) override;

private:
    void deal(schedule::item const& i, schedule::phase_end end);

    schedule::weak_sequencer engine_;
    kerrow::logger_ptr logger_;
    // What the deals under way are owned by.
    std::shared_ptr<char const> life_ = std::make_shared<char const>();
};

} // namespace tollary::plugin
