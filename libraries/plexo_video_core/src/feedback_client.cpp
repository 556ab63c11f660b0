/*
 * Tells the engine to stop sending feedback to a listener, named by the connection's local address
 * and the listener's port. Listener and connection are kept alive for a while by a delayed task,
 * so the caller may drop its own references right after the call. Failures are logged and not
 * passed on.
 */
#include "plexo_video_core/feedback_client.hpp"

#include <boost/system/system_error.hpp>

namespace tollary::plugin::plexo_video_util {

void remove_feedback_client(kerrow::weak_task_serializer const& serializer,
                            std::shared_ptr<plexo_engine::plexo_engine_udp_listener> listener,
                            std::shared_ptr<plexo_engine::plexo_engine_connection> connection,
                            kerrow::logger_ptr const& logger) {
    // The lock is held to the end of the function, so the serializer cannot go away between this
    // check and the queuing of the task.
    auto held = serializer.lock();
    if (!held || !listener || !connection)
        return;
    // The task does nothing when it runs; its captures are the point, as they hold both objects
    // until then.
    kerrow::add_delayed_task(
        serializer, [listener, connection] {}, "plexo_video::unregister_udp_client",
        kerrow::timedelta::seconds(feedback_removal_keep_seconds));
    // Datagrams that still arrive before the removal takes effect are dropped.
    listener->set_datagram_handler([](std::string) {});
    std::string command;
    try {
        command = "FEEDBACK*CLIENT REMOVE " + connection->local_address() + " " +
                  std::to_string(listener->local_port());
    } catch (boost::system::system_error const& e) {
        if (logger && logger->should_log(20))
            logger->log(20, std::string("Could not remove the feedback client: ") + e.what() + "\n");
        return;
    }
    if (logger && logger->should_log(70))
        logger->log(70, "Sending: \"" + command + "\"\n");
    // The answer comes after this function has returned, so command and logger are captured by
    // value.
    connection->send([command] { return command; },
                     [command, logger](boost::system::error_code const& ec, std::string answer) {
                         if (!logger)
                             return;
                         if (ec) {
                             if (logger->should_log(85))
                                 logger->log(85, std::string("Got boost error code ") + ec.category().name() + ":" +
                                                     std::to_string(ec.value()) + "\n    (awaiting answer to \"" +
                                                     command + "\")\n");
                             return;
                         }
                         if (logger->should_log(60))
                             logger->log(60, "Received: \"" + answer + "\"\n    (in answer to \"" + command +
                                                 "\")\n");
                         // compare() copes with answers shorter than six characters, which simply
                         // do not match.
                         if (answer.compare(0, 6, "ERROR ") == 0 && logger->should_log(20))
                             logger->log(20, answer + "\n");
                     });
}

} // namespace tollary::plugin::plexo_video_util
