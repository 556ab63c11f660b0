#pragma once
// Items whose element says invalidate_plexo_layer="yes": the named layer of
// one render engine is no longer known. In the item's post phase the
// engine layer is emptied and released, and the channel that controlled it
// shows unknown on that layer.

#include "lanewatch/internal_state.hpp"

#include "lanewatch_core/active_profiles.hpp"

#include "coro/yield.hpp"

#include <boost/asio/ip/tcp.hpp>

namespace tollary::plugin::lanewatch {

class layer_invalidation {
public:
    layer_invalidation(state* s, active_profiles* profiles, internal_state* internal,
                       boost::asio::ip::tcp::resolver* resolver, trevo::node scheduler, kerrow::logger_ptr logger);

    void operator()(coro::yield_context yield, schedule::item const& item);

private:
    state* state_;
    [[maybe_unused]] active_profiles* profiles_; // kept for the actor's layout; not used here
    internal_state* internal_;
    boost::asio::ip::tcp::resolver* resolver_;
    trevo::node scheduler_;
    kerrow::logger_ptr logger_;
};

} // namespace tollary::plugin::lanewatch
