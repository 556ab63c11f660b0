#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ios>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/net/socket.hpp"
#include "plexogateway/connection.hpp"
#include "plexogateway/connection_slots.hpp"
#include "plexogateway/connectionpoint.hpp"
#include "plexogateway/message.hpp"
#include "plexogateway/services.hpp"
#include "trevo/node.hpp"

namespace plexogateway {

// A failed outgoing connect; `code` is the errno (ETIMEDOUT: the attempt
// timed out).
class connect_error : public std::ios_base::failure {
public:
    connect_error(std::string const& text, int code) : std::ios_base::failure(text), text_(text), code_(code) {}
    // The text alone, without the stream error's description.
    char const* what() const noexcept override { return text_.c_str(); }
    int code() const noexcept { return code_; }

private:
    std::string text_;
    int code_;
};

// The list active_connections below the gateway's handler node: one entry
// per registered connection. Every change is a task posted to the engine's
// low-priority serializer (weakly held); nothing touches the tree here.
class active_connection_list {
public:
    active_connection_list(tollary::trevo::node const& handler, std::shared_ptr<kerrow::task_serializer> const& s);
    ~active_connection_list();
    active_connection_list(active_connection_list const&) = delete;
    active_connection_list& operator=(active_connection_list const&) = delete;

    void clear();
    void add(std::string const& name, std::string const& actor_type, std::string const& remote_ip,
             std::string const& remote_name);
    void remove(std::string const& name);

private:
    tollary::trevo::weak_node handler_;
    kerrow::weak_task_serializer serializer_;
};

class connectionmgr;

// One listening port and its accepting thread.
class server_port {
public:
    server_port(connectionmgr& mgr, int port, std::string actor_type, std::string parser_type,
                std::string initial_message_key);
    ~server_port();
    server_port(server_port const&) = delete;
    server_port& operator=(server_port const&) = delete;

    // Stops accepting and joins the thread.
    void close();
    int port() const noexcept { return port_; }
    // The bound port (differs from port() for port 0).
    int local_port() const noexcept { return socket_.local_port(); }

private:
    void accept_loop();

    connectionmgr& mgr_;
    kerrow::net::socket socket_;
    int port_;
    std::string actor_type_;
    std::string parser_type_;
    std::string initial_message_key_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Owns every TCP connection of the gateway ("plexogateway::connectionmgr"):
// server ports, outgoing connects for the autoconnector, the registry of
// live connections by actor type, their tree list and traffic reports, and
// the cleaner that joins and deletes connections that ended on their own
// as soon as they have ended.
//
// Locks: the registry lock (shared by look-ups) may be held while taking the release lock,
// never the other way. Nothing
// is put into an inbox and no connection thread is joined under the
// registry lock: lookups take a share of the connection and queue or join
// outside it.
class connectionmgr : public service {
public:
    static constexpr char const* service_name = "plexogateway::connectionmgr";

    struct connectioninfo {
        std::string remote_ip;
    };

    // Connections a server port lets in: one more is closed at once. The
    // outgoing ones count, but are never refused.
    static constexpr std::size_t max_connections = 256;

    connectionmgr(std::shared_ptr<kerrow::task_serializer> const& serializer, tollary::trevo::node const& handler,
                  bool log_internal_messages);
    // Joins every connection thread, so drop the last share only after
    // shut_down_connections (the gateway's stop order), never on a
    // connection's thread.
    ~connectionmgr() override;

    static std::shared_ptr<connectionmgr> get();

    // Throws kerrow::net::socket_error when the port cannot be opened;
    // answers the port bound (the system's choice for 0).
    int create_port(int port, std::string const& actor_type, std::string const& parser_type,
                    std::string const& initial_message_key);
    // A connected socket; throws std::ios_base::failure or connect_error.
    static int client_connect(std::string const& port, std::string const& host);

    // Take the socket in all cases: when the connection cannot be made (its
    // threads do not start, say) the socket is closed and the error thrown.
    // An incoming one is counted against max_connections in the same step
    // as the check: false (the socket closed) when that many are open.
    bool create_connection(int socket, connectionpoint_ptr const& point);
    void create_client_connection(int socket, connectionpoint_ptr const& point);
    // Connections whose socket is still open: registered, or ended and not
    // yet joined.
    std::size_t connection_count() const noexcept { return slots_.count(); }
    // From a connection's exit hook: out of the registry, onto the release list.
    void remove_connection(connection* c);

    // To a connection of the type from the address; with a port, to the
    // connection from that address and port only (the one a message came
    // on, its extract "source_port"), none when it is gone.
    bool send(message_ptr const& m, std::string const& actor_type, std::string const& remote_ip,
              std::string const& remote_port = {});
    void send_to_all(message_ptr const& m, std::string const& actor_type);
    bool does_connection_exist(std::string const& actor_type, std::string const& remote_ip);
    std::vector<connectioninfo> get_connections(std::string const& actor_type);

    void assosiate_remote_ip_with_name(std::string const& name, std::string const& remote_ip);
    void add_initial_message(std::string const& key, message_ptr const& m);
    message_ptr get_initial_message(std::string const& key);

    void message_sent_ok(message_ptr const& m, std::string const& actor_type, std::string const& remote_ip,
                         std::string const& message_id);
    void message_received_ok(message_ptr const& m, std::string const& actor_type, std::string const& remote_ip);

    void shut_down_ports();
    void signal_shutdown_to_connections();
    void shut_down_connections();

    bool get_log_internal_messages() const noexcept { return log_internal_messages_; }

private:
    using connection_ptr = std::shared_ptr<connection>;
    using type_map = std::map<actor const*, connection_ptr>;

    // The connection of a socket counted in already (slots_).
    void create_counted_connection(int socket, connectionpoint_ptr const& point, bool outgoing);
    // Registers it; false when shutting down.
    bool create_connection_i(int socket, connectionpoint_ptr const& point, bool outgoing);
    // Under the registry lock.
    connection* get_connection(std::string const& actor_type, std::string const& remote_ip);
    connection_ptr share_connection(std::string const& actor_type, std::string const& remote_ip,
                                    std::string const& remote_port);
    // The tree entry name of a registered socket ("" for none), without
    // adding one: readers share the lock.
    std::string const& entry_name_of(int socket) const;
    void cleaner_loop();
    // Stops, joins and deletes the connections of the release list.
    void clean_release_list();
    // Stops, joins and deletes one connection that is in no list.
    void release(connection_ptr& c);

    std::map<std::string, message_ptr> initial_messages_;
    active_connection_list list_;
    std::map<int, std::string> socket_entry_names_;
    std::vector<std::unique_ptr<server_port>> ports_;
    std::map<std::string, type_map> registry_;
    std::vector<connection_ptr> release_;
    std::map<std::string, std::string> remote_names_;
    // Shared by the look-ups of every message (send, the traffic reports);
    // changes of the registry take it alone.
    std::shared_mutex registry_lock_;
    std::mutex release_lock_;
    // Signalled, under the release lock, when a connection is put on the
    // release list and when the cleaner is to end.
    std::condition_variable release_signal_;
    bool cleaner_stop_ = false;
    std::atomic<bool> shutdown_{false};
    connection_slots slots_{max_connections};
    bool const log_internal_messages_;
    std::thread cleaner_;
};

} // namespace plexogateway
