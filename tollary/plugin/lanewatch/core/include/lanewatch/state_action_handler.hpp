#pragma once
// Operators' actions against what is on air in one layer of one channel:
// for every engine layer that serves it, the logic below
// "/logic/state_actions/<kind>/<command>" is scheduled with variables that
// describe the engine; "out" also empties the engine layer. Called by other
// plug-ins with the document lock held. Holds the actor's data weakly: once
// the actor is gone, calls do nothing.

#include "lanewatch/internal_state.hpp"

#include "kerrow/log/logger.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tollary::plugin::lanewatch {

class state_action_handler : public action_handler {
public:
    state_action_handler(kerrow::logger_ptr logger, trevo::document document, schedule::weak_sequencer engine,
                         std::weak_ptr<internal_state> internal, std::weak_ptr<state> s);

    // layer: 0 front, 1 middle, 2 back, other the video-server layer.
    // Throws action_error and no_action_available.
    void run_action(std::string const& command, std::string const& profile, std::string const& channel, int layer,
                    std::vector<std::string> const& tl_layers) override;

private:
    kerrow::logger_ptr logger_;
    trevo::document document_;
    schedule::weak_sequencer engine_;
    std::weak_ptr<state> state_;
    std::weak_ptr<internal_state> internal_;
};

} // namespace tollary::plugin::lanewatch
