#pragma once
// The STOMP client, on the caller's io_context. Every call below is made on
// the thread that runs that io_context (the engine thread); listeners are
// called there too, from the connection's reading coroutine.

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/disposable.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/time/time.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace boost::asio {
class io_context;
}

namespace kerrow::protocols::stomp {

// Frame headers by name; of a repeated header the first value counts.
using header_map = std::map<std::string, std::string>;

// The largest frame (header names, values and body) a client connection
// reads: a MESSAGE may carry a whole Atom document.
inline constexpr int client_frame_budget = 4 * 1024 * 1024;

// Hears one subscription: the events of its connection and its frames.
class connection_listener {
public:
    virtual ~connection_listener();
    // A connection attempt starts.
    virtual void on_connecting();
    // CONNECTED was received (or, for a subscription made on a connection
    // that is up already, soon after subscribe returned).
    virtual void on_connected() = 0;
    // An established connection was lost.
    virtual void on_disconnected() = 0;
    // An attempt ended before CONNECTED: the reason in words.
    virtual void on_connection_failed(std::string const& reason) = 0;
    // A MESSAGE frame of this subscription.
    virtual void on_message(header_map const& headers, std::string const& body) = 0;
    // An ERROR frame on the connection (every subscription hears it).
    virtual void on_error(header_map const& headers, std::string const& body) = 0;
    // A RECEIPT frame.
    virtual void on_receipt(header_map const& headers);
    // The subscription was withdrawn (UNSUBSCRIBE sent, or never made).
    virtual void on_unsubscribed();
};

// Where a connection goes: from a URI text
// "stomp://[login:passcode@]host:port/...[?vhost=V&...]". The CONNECT frame's
// host header names the broker's virtual host: V, else "/" (the default one).
struct endpoint {
    std::string host;
    std::uint16_t port = 61613;
    std::string login;
    std::string passcode;
    std::string vhost = "/";

    // std::invalid_argument for a text without host or with a bad port.
    static endpoint parse(std::string const& uri_text);
    std::string key() const;
};

// One connection to one endpoint. Frames of a subscription reach only its
// listener. The connection opens on the first subscription; subscriptions
// made while it is down are sent once it is up.
class filtered_connection {
public:
    virtual ~filtered_connection();
    // Every entry of `headers` goes into the SUBSCRIBE frame (the
    // destination given wins over one in the map). Disposing the result
    // sends UNSUBSCRIBE; the listener is released.
    virtual disposable_ptr subscribe(std::string const& destination, header_map const& headers,
                                     std::shared_ptr<connection_listener> listener) = 0;
};

class connection_factory {
public:
    virtual ~connection_factory();
    virtual std::shared_ptr<filtered_connection> create(endpoint const& where) = 0;
};

// How a connection comes back: `reconnect_delay` after an established
// connection was lost, `retry_interval` after a failed attempt. The waits
// run on the task serializer; with it gone, no reconnection is made.
struct reconnect_policy {
    kerrow::weak_task_serializer serializer;
    kerrow::timedelta reconnect_delay;
    kerrow::timedelta retry_interval;
};

// Timing of a connection, in milliseconds; 0 turns a setting off.
struct connection_timing {
    // From the start of an attempt to CONNECTED; past it the attempt fails.
    std::int32_t connect_timeout_ms = 0;
    // The heart-beat the client offers to send (an end of line while the
    // connection is otherwise quiet), at least as often as the broker asks.
    std::int32_t heart_beat_send_ms = 0;
    // The heart-beat the client asks of the broker; a connection silent for
    // twice the agreed interval is taken as lost.
    std::int32_t heart_beat_receive_ms = 0;
};

// Plain TCP connections; a lost connection stays down. The settings apply
// to connections made afterwards.
class connection_factory_tcp_asio : public connection_factory {
public:
    connection_factory_tcp_asio(boost::asio::io_context& io, kerrow::logger_ptr logger);
    std::shared_ptr<filtered_connection> create(endpoint const& where) override;
    std::shared_ptr<filtered_connection> create(endpoint const& where, std::optional<reconnect_policy> policy);

    connection_timing timing;

private:
    boost::asio::io_context& io_;
    kerrow::logger_ptr logger_;
};

// Connections of the wrapped factory that connect again while they have
// subscriptions.
class auto_reconnection_factory : public connection_factory {
public:
    auto_reconnection_factory(std::shared_ptr<connection_factory_tcp_asio> factory,
                              kerrow::weak_task_serializer serializer, kerrow::logger_ptr logger,
                              kerrow::timedelta reconnect_delay, kerrow::timedelta retry_interval);
    std::shared_ptr<filtered_connection> create(endpoint const& where) override;

private:
    std::shared_ptr<connection_factory_tcp_asio> factory_;
    reconnect_policy policy_;
    kerrow::logger_ptr logger_;
};

// One connection per endpoint, shared while any lease of it is held.
class endpoint_manager {
public:
    explicit endpoint_manager(std::shared_ptr<connection_factory> factory);
    ~endpoint_manager();
    endpoint_manager(endpoint_manager const&) = delete;
    endpoint_manager& operator=(endpoint_manager const&) = delete;

    // The same connection for the same endpoint (host, port, login) while
    // a lease of it is held; disposing the lease (once; later calls do
    // nothing) gives it back, and the last one closes the connection.
    // std::invalid_argument for a text that names no endpoint.
    std::pair<disposable_ptr, std::shared_ptr<filtered_connection>> acquire_filtered_connection(
        std::string const& uri_text);

    struct state;

private:
    std::shared_ptr<state> state_;
};

} // namespace kerrow::protocols::stomp
