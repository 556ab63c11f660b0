#pragma once

// The render engine's UDP feedback for megalanes, shared by every megalane
// handler of one engine host and port: its own command connection, a UDP
// port registered once with "FEEDBACK*CLIENT ADD" and "FEEDBACK*COMMAND ADD
// ... MEGALANE", and one listener per megalane id to which each datagram is
// handed. Everything runs on the engine thread (the engine's I/O context and
// its main task serializer share it), so nothing here takes a lock.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "coro/promise.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/disposable.hpp"
#include "kerrow/log/logger.hpp"
#include "plexo_engine/command_sender.hpp"
#include "plexo_video_core/clip_feedback.hpp"
#include "plexo_video_core/connection_manager.hpp"
#include "plexo_video_core/udp_listener.hpp"

#include "megalane_video/datagrams.hpp"

namespace tollary::plugin::megalane_video {

class feedback_client_listener {
public:
    virtual void on_clip_status(subchannel const& channel,
                                plexo_video_util::clip_status_message const& message) = 0;
    virtual void on_event(feedback_event const& event) = 0;
    virtual ~feedback_client_listener() = default;
};

class feedback_client : public std::enable_shared_from_this<feedback_client> {
public:
    using connection_factory = plexo_video_util::plexo_connection_manager::connection_factory;

    // The live client of host + ":" + port, or a new one built with these
    // arguments (the first caller's owner, factory and logger serve all).
    static std::shared_ptr<feedback_client> acquire(std::string const& host, std::string const& port,
                                                    boost::asio::io_context& io, kerrow::weak_task_serializer owner,
                                                    connection_factory factory, kerrow::logger_ptr logger);

    // Connects and starts the registration.
    feedback_client(boost::asio::io_context& io, kerrow::weak_task_serializer owner, connection_factory factory,
                    std::string host, std::string port, kerrow::logger_ptr logger);
    ~feedback_client();
    feedback_client(feedback_client const&) = delete;
    feedback_client& operator=(feedback_client const&) = delete;

    // Its dispose removes the entry (destroying it leaves the entry); empty
    // when `megalane_id` already has a listener. std::bad_weak_ptr when
    // this client is not owned by a shared_ptr.
    std::shared_ptr<kerrow::generic_disposable> add_listener(std::shared_ptr<feedback_client_listener> const& listener,
                                                 std::int32_t megalane_id);
    // Settles when the registration ends: normally, or with its exception.
    coro::future<void> registration() const { return registration_; }

    // The UDP listener's datagram handler.
    void on_datagram(std::string const& text);

    std::string const& host() const noexcept { return host_; }
    std::string const& port() const noexcept { return port_; }

private:
    coro::future<void> register_udp_client();
    void register_steps(coro::yield_context yield,
                        std::shared_ptr<plexo_engine::plexo_engine_connection> const& connection);
    void unregister_udp_client();
    void log(int level, std::string const& text) const;

    std::string host_;
    std::string port_;
    kerrow::logger_ptr logger_;
    boost::asio::io_context& io_;
    kerrow::weak_task_serializer owner_;
    std::map<std::int32_t, std::weak_ptr<feedback_client_listener>> listeners_;
    coro::future<void> registration_;
    std::shared_ptr<plexo_engine::plexo_engine_udp_listener> udp_listener_;
    std::shared_ptr<plexo_video_util::plexo_connection_manager> connection_manager_;
    plexo_util::alive_flag alive_;
};

// "Received UDP package:" with the text indented, at level 60.
void log_datagram(std::string const& text, kerrow::logger_ptr const& logger);

} // namespace tollary::plugin::megalane_video
