/*
 * Marks one engine layer as no longer known, on request of a scheduled item. The item's variables
 * give renderer and layer, the renderer's address is resolved to an endpoint, and after the post
 * phase begins the engine's entry leads to the profile and channel whose published layer becomes
 * unknown_state. Bad input or a failed lookup ends the run early with the published state
 * unchanged.
 */
#include "lanewatch/layer_invalidation.hpp"

#include "lanewatch_core/channels.hpp"

#include "sequencer/coroutine_actor.hpp"

#include <boost/system/system_error.hpp>

namespace tollary::plugin::lanewatch {

layer_invalidation::layer_invalidation(state* s, active_profiles* profiles, internal_state* internal,
                                       boost::asio::ip::tcp::resolver* resolver, trevo::node scheduler,
                                       kerrow::logger_ptr logger)
    : state_(s), profiles_(profiles), internal_(internal), resolver_(resolver), scheduler_(std::move(scheduler)),
      logger_(std::move(logger)) {}

void layer_invalidation::operator()(coro::yield_context yield, schedule::item const& item) {
    std::string const name = item.variable("plexo");
    if (name.empty()) {
        if (logger_->should_log(20)) logger_->stream(20) << "Missing plexo variable\n";
        return;
    }
    std::string const layer_text = item.variable("plexo_layer");
    int layer = 0;
    // MAIN and MIDDLE are two names for the same layer. The comparison is exact, so an empty or
    // lower-case text ends in the last branch.
    if (layer_text == "BACK") layer = back_layer;
    else if (layer_text == "MAIN") layer = middle_layer;
    else if (layer_text == "MIDDLE") layer = middle_layer;
    else if (layer_text == "FRONT") layer = front_layer;
    else {
        if (logger_->should_log(20)) logger_->stream(20) << "Plexo layer is missing\n";
        return;
    }
    trevo::node handler = scheduler_ ? trevo::node(scheduler_->child(name)) : trevo::node();
    if (!handler) {
        if (logger_->should_log(20)) logger_->stream(20) << "No handler for name '" << name << "'\n";
        return;
    }
    if (logger_->should_log(95))
        logger_->stream(95) << "Cleaning states for plexo='" << name << "' plexo_layer='" << layer_text << "'\n";
    engine_address const address = read_renderer_address(handler);
    boost::asio::ip::tcp::endpoint endpoint;
    try {
        endpoint = resolve_engine_endpoint(*resolver_, address, yield);
    } catch (boost::system::system_error const& e) {
        if (logger_->should_log(20)) {
            // The exception can carry an empty error code, whose message would say nothing useful;
            // that case is logged as no answer.
            if (e.code())
                logger_->stream(20) << "Error while resolving '" << address.host << ":" << address.port
                                    << "': " << e.code().message() << "\n";
            else
                logger_->stream(20) << "Error while resolving '" << address.host << ":" << address.port
                                    << "': no answer\n";
        }
        return;
    }
    if (logger_->should_log(95))
        logger_->stream(95) << "Resolved '" << address.host << ":" << address.port << "' to '" << endpoint << "'\n";
    // References into the shared maps are taken only after this wait, so none of them is held
    // while the coroutine is suspended.
    schedule::wait_for_post_phase(yield);

    kerrow::scoped_logger_context context(logger_);
    // The key is the resolved endpoint plus the layer, so two handler names leading to the same
    // endpoint share an entry. operator[] adds an entry when there is none yet.
    engine_layer_entry& entry = internal_->engines[resolved_renderer{endpoint, layer}];
    auto profile = state_->profiles.find(entry.profile);
    if (profile == state_->profiles.end()) return;
    auto channel = profile->second.channels.find(entry.channel);
    if (channel == profile->second.channels.end()) return;
    // Has to come before the names are cleared below, since they are what leads from the engine's
    // entry to the published channel.
    channel_layer(channel->second, layer).set(unknown_state{});
    clear_layer(entry.state);
    entry.channel.clear();
    entry.profile.clear();
}

} // namespace tollary::plugin::lanewatch
