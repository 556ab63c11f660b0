// The engine plug-in of the clip player: the actor factory "plexo_video",
// its handler entry and a player for it made at start-up.

#include "plexo_video/player.hpp"
#include "plexo_video_core/wrapper.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace {

using namespace tollary;
using namespace tollary::plugin::plexo_video_util;

// Builds a player in two steps, construction and then attach_connection_handlers(), and returns it
// as the interface type. The signature has to suit make_wrapper_factory(), which receives this
// function below. The listener is a unique_ptr taken by value and moved on, so a call gives up its
// ownership.
std::shared_ptr<plexo_video_interface> build_player(boost::asio::io_context& io,
                                                    std::shared_ptr<kerrow::task_serializer> const& serializer,
                                                    plexo_connection_manager::connection_factory factory,
                                                    std::unique_ptr<plexo_engine::plexo_engine_udp_listener> listener,
                                                    std::shared_ptr<plexo_video_settings_impl> settings,
                                                    kerrow::logger_ptr logger) {
    auto player = std::make_shared<plexo_video>(io, serializer, std::move(factory), std::move(listener),
                                                std::move(settings), std::move(logger));
    // Comes after make_shared, when a shared_ptr already owns the player; the test fixture keeps
    // the same order in make().
    player->attach_connection_handlers();
    return player;
}

// An object rather than a reference, so the definition outlives the temporary that the chain
// starts from.
plugin::plugin_definition const definition = plugin::plugin_definition()
                                                 .actor("plexo_video", make_wrapper_factory(build_player))
                                                 .handler("plexo_video", "plexo_video")
                                                 .initialize_actor("plexo_video", "plexo_video");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
