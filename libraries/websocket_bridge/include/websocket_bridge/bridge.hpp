#pragma once

// A WebSocket server that relays every connection to a fresh TCP connection
// to a service on 127.0.0.1. It runs on an event loop and thread of its own
// from construction to destruction. This header stays free of the
// WebSocket library so that it compiles in every language mode the system
// uses.

#include "websocket_bridge/settings.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kerrow {
class logger_base;
}

namespace tollary::plugin::pennork_websocket {

// Bytes one connection may hold waiting in either direction: from the
// browser for the service, or from the service for the browser. A
// connection that would pass it is closed (1008). It is at least the
// largest message the WebSocket library accepts (32,000,000 bytes), so any
// single message fits.
inline constexpr std::size_t default_queue_limit = 32u * 1024u * 1024u;

struct bridge_configuration {
    // Where browsers connect: [::] (both IPv6 and IPv4) at this port; 0
    // lets the system choose.
    std::uint16_t port = 0;
    // The service on 127.0.0.1 that each connection is relayed to.
    std::uint16_t local_port = 0;
    // Message type towards the browser; text repairs the bytes as UTF-8.
    opcode_mode opcode = opcode_mode::text;
    // The handler's logger; empty: the constructing thread's logger context.
    std::shared_ptr<kerrow::logger_base> logger;
    // Told the port really listened on, on the constructing thread, before
    // connections are accepted; not called when it cannot be read.
    std::function<void(std::uint16_t)> opened_port;
    std::size_t queue_limit = default_queue_limit;
    // Name of the server thread (the kernel keeps 15 bytes).
    std::string thread_name = "websocket";
    // Subprotocols the bridge may speak, most wanted first: the handshake
    // answers with the first of them that the browser offered (browsers
    // refuse an answer without one to an offer). Empty, or none of them
    // offered: the answer names none.
    std::vector<std::string> subprotocols;
};

class websocket_bridge {
public:
    // Listens and starts serving. A failure to listen throws a
    // std::runtime_error "Could not listen on port N: " and the system's
    // text; one to accept, the WebSocket library's exception (a
    // std::exception). Nothing is left running then.
    explicit websocket_bridge(bridge_configuration configuration);
    // Stops the server thread; connections end without a closing handshake.
    ~websocket_bridge();
    websocket_bridge(websocket_bridge const&) = delete;
    websocket_bridge& operator=(websocket_bridge const&) = delete;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

} // namespace tollary::plugin::pennork_websocket
