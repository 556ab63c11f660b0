#pragma once

// The clip actor: builds a clip task per item, hands it to its clip player
// with the item's phases and fulfils them at the item's run and post. The
// player (the plug-in's own type) comes from a builder, so other clip
// plug-ins reuse the actor with theirs.

#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "plexo_video_core/connection_manager.hpp"
#include "plexo_video_core/udp_listener.hpp"
#include "plexo_video_core/video_interface.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/sequencer.hpp"

namespace tollary::plugin::plexo_video_util {

using player_maker = std::function<std::shared_ptr<plexo_video_interface>()>;

// Makes a started player (its connection handlers attached) from its parts.
using player_builder = std::function<std::shared_ptr<plexo_video_interface>(
    boost::asio::io_context& io, std::shared_ptr<kerrow::task_serializer> const& serializer,
    plexo_connection_manager::connection_factory factory,
    std::unique_ptr<plexo_engine::plexo_engine_udp_listener> listener,
    std::shared_ptr<plexo_video_settings_impl> settings, kerrow::logger_ptr logger)>;

class plexo_video_wrapper : public schedule::actor_with_connection {
public:
    // Makes the first player at once (its connection and listener exist
    // from here on).
    plexo_video_wrapper(schedule::sequencer const& engine, trevo::node const& node, kerrow::logger_ptr logger,
                        player_maker make_player);

    void pre(schedule::item i) override;
    void run(schedule::item i) override;
    void post(schedule::item i) override;
    void verify_connection() override;

    std::shared_ptr<plexo_video_interface> const& player() const noexcept { return player_; }

private:
    player_maker make_player;
    std::shared_ptr<plexo_video_interface> player_;
    kerrow::weak_task_serializer serializer;
    tc_of_item_function tc_of_item;
    kerrow::logger_ptr logger;
};

// A listener, settings from the handler node and the engine's serializer,
// then `build`. std::runtime_error when the handler node or the engine's
// serializer is gone.
player_maker make_player_function(schedule::sequencer const& engine, trevo::node const& node,
                                  kerrow::logger_ptr logger, player_builder build);

// The actor factory of a clip plug-in; a std::runtime_error while building
// gives "Could not create handler: " + its text on standard error and no
// actor.
schedule::sequencer::actor_factory make_wrapper_factory(player_builder build);

} // namespace tollary::plugin::plexo_video_util
