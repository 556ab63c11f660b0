#pragma once
// The channel-state handler "lanewatch": keeps, per channel of every active
// profile, what each layer shows, from the take, cue, update and out items
// of tree logic; publishes that state and its state action handler on its
// handler entry. Each item runs as a coroutine on the engine's task
// serializer; nothing here takes a lock.

#include "lanewatch/command_runner.hpp"
#include "lanewatch/internal_state.hpp"
#include "lanewatch/layer_invalidation.hpp"
#include "lanewatch/state_action_handler.hpp"

#include "lanewatch_core/active_profiles.hpp"

#include "kerrow/core/disposable.hpp"
#include "sequencer/coroutine_actor.hpp"
#include "sequencer/sequencer.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <memory>

namespace tollary::plugin::lanewatch {

class lanewatch_actor : public schedule::coroutine_actor {
public:
    lanewatch_actor(kerrow::logger_ptr logger, trevo::node const& settings, schedule::sequencer const& engine);
    ~lanewatch_actor() override;

    // invalidate_plexo_layer="yes" (exactly) on the element: the layer
    // invalidation; anything else: the command runner.
    void run_coroutine(coro::yield_context yield, schedule::item i) override;

private:
    trevo::document document_;
    trevo::node scheduler_;
    std::shared_ptr<internal_state> internal_;
    std::shared_ptr<state> state_;
    std::shared_ptr<state_action_handler> action_handler_;
    std::shared_ptr<active_profiles> profiles_;
    boost::asio::ip::tcp::resolver resolver_;
    std::shared_ptr<kerrow::disposable_interface> listener_registration_;
    layer_invalidation invalidation_;
    command_runner runner_;
    kerrow::logger_ptr logger_;
};

} // namespace tollary::plugin::lanewatch
