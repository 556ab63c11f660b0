#pragma once

// The end of a clip player's feedback registration: "FEEDBACK*CLIENT REMOVE"
// for its UDP listener, sent after the player is gone.

#include <memory>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "plexo_engine/connection.hpp"
#include "plexo_video_core/udp_listener.hpp"

namespace tollary::plugin::plexo_video_util {

// How long the engine connection and the listener are kept for the answer.
inline constexpr std::int64_t feedback_removal_keep_seconds = 5;

// Silences the listener and sends "FEEDBACK*CLIENT REMOVE " + the
// connection's local address + " " + the listener's port straight over the
// connection (logged at 70, the answer at 60, an "ERROR " answer at 20, a
// socket error at 85). Both stay alive as a delayed task of the serializer
// named "plexo_video::unregister_udp_client"; when the serializer is gone,
// nothing is sent. Never throws for a closed socket: it is logged at 20.
void remove_feedback_client(kerrow::weak_task_serializer const& serializer,
                            std::shared_ptr<plexo_engine::plexo_engine_udp_listener> listener,
                            std::shared_ptr<plexo_engine::plexo_engine_connection> connection,
                            kerrow::logger_ptr const& logger);

} // namespace tollary::plugin::plexo_video_util
