#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plexogateway/connectionpoint.hpp"
#include "plexogateway/services.hpp"

namespace plexogateway {

// Keeps outgoing targets connected ("plexogateway::autoconnector"): each
// pass connects every configured target (the map autoconnect_targets,
// read anew) and every added target that has no connection of its actor
// type to its address, then sleeps the retry interval. One thread.
class autoconnector : public service {
public:
    static constexpr char const* service_name = "plexogateway::autoconnector";
    // (port, host) to a connected socket; throws as connectionmgr::client_connect.
    using connect_function = std::function<int(std::string const& port, std::string const& host)>;

    autoconnector(int retry_interval_seconds, bool inject_message_id);
    ~autoconnector() override;

    static std::shared_ptr<autoconnector> get();

    void add_target_connection_point(connectionpoint_ptr const& point);
    // Throws std::system_error when the thread cannot be started.
    void start();
    void stop();
    void stop_and_join_thread();

    // A configured target: name "host[:anything]", value
    // "port;actor_type;parser_type[;initial_message_key]" (empty fields dropped).
    static connectionpoint_ptr make_point(std::string const& name, std::string const& value, bool inject_message_id);
    // One attempt for the point, as a pass makes it.
    void connect(connectionpoint_ptr const& point);
    // Replaces the outgoing connect (client_connect by default); before start.
    void set_connect_function(connect_function f) { connect_ = std::move(f); }

private:
    void run();
    void send_initial_message(connectionpoint_impl& point);
    // The countdown and warning of a failed connect; `error` empty for a
    // timeout, else the failure's text.
    void warn_failed_connect(connectionpoint_impl& point, std::string const& error);

    std::vector<connectionpoint_ptr> targets_;
    int const retry_interval_;
    bool const inject_message_id_;
    std::thread thread_;
    std::mutex lock_;
    std::mutex wake_lock_;
    std::condition_variable wake_;
    std::atomic<bool> stop_{false};
    connect_function connect_;
};

} // namespace plexogateway
