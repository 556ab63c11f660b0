// The engine plug-in of the megalane player: the actor factory
// "megalane_video", its handler entry and the handler made at start-up.

#include <iostream>

#include "megalane_video/player.hpp"
#include "plexo_video_core/wrapper.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace {

using namespace tollary;
namespace mv = tollary::plugin::megalane_video;
namespace pv = tollary::plugin::plexo_video_util;

schedule::actor create_handler(schedule::sequencer engine, trevo::node node) {
    try {
        boost::asio::io_context& io = engine.asio();
        kerrow::logger_ptr logger = engine.get_logger(node);
        trevo::weak_node const weak_node(node);
        kerrow::weak_task_serializer const serializer = engine.get_task_serializer();
        pv::player_maker make = [&io, serializer, weak_node, logger] {
            trevo::node const handler = weak_node.try_lock();
            if (!handler)
                throw std::runtime_error("The handler entry of the megalane player is gone");
            auto settings = std::make_shared<mv::megalane_settings>(serializer, handler, logger);
            auto player = std::make_shared<mv::megalane_video>(io, serializer, pv::make_engine_connection_factory(io),
                                                               std::move(settings), logger);
            player->attach_connection_handlers();
            return std::shared_ptr<pv::plexo_video_interface>(std::move(player));
        };
        return schedule::actor(new pv::plexo_video_wrapper(engine, node, logger, std::move(make)), node);
    } catch (std::runtime_error const& e) {
        std::cerr << "Could not create handler: " << e.what() << "\n";
        return schedule::actor();
    }
}

plugin::plugin_definition const definition = plugin::plugin_definition()
                                                 .actor("megalane_video", create_handler)
                                                 .handler("megalane_video", "megalane_video")
                                                 .initialize_actor("megalane_video", "megalane_video");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
