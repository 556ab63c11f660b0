#pragma once

// The WebSocket library as the bridge uses it: its standard asio server.
// Only the bridge's own sources include this.

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

namespace tollary::plugin::pennork_websocket {

using ws_server = websocketpp::server<websocketpp::config::asio>;
using connection_hdl = websocketpp::connection_hdl;

} // namespace tollary::plugin::pennork_websocket
