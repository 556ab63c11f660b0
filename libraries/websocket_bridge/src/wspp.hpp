#pragma once

// The WebSocket library as the bridge uses it: its standard asio server,
// with its access and error logs written to the bridge's logger (levels of
// the server's scale, the logger's own time stamp) instead of standard
// output and standard error. Only the bridge's own sources include this.

#include "host.hpp"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/logger/basic.hpp>
#include <websocketpp/server.hpp>

#include <memory>
#include <string>
#include <utility>

namespace tollary::plugin::pennork_websocket {

// The level of a library message on the server's scale (lower is graver):
// a connection opened or closed is a detail, as the bridge's own lines of
// it; of errors, the fatal ones are grave.
inline int library_log_level(websocketpp::log::level channel, websocketpp::log::channel_type_hint::value kind) {
    namespace log = websocketpp::log;
    if (kind == log::channel_type_hint::access)
        return channel == log::alevel::connect || channel == log::alevel::disconnect ? 60
               : channel == log::alevel::fail                                        ? 50
                                                                                     : 90;
    switch (channel) {
    case log::elevel::fatal: return 20;
    case log::elevel::rerror: return 30;
    case log::elevel::warn: return 40;
    case log::elevel::info: return 60;
    default: return 90;
    }
}

// The library's logger with the basic one's channel filter, writing each
// message it lets through as one line of `sink` (none given: nothing).
template <typename concurrency, typename names>
class server_log : public websocketpp::log::basic<concurrency, names> {
public:
    using base = websocketpp::log::basic<concurrency, names>;
    using level = websocketpp::log::level;
    using hint = websocketpp::log::channel_type_hint;

    explicit server_log(hint::value h = hint::access) : base(h), kind_(h) {}
    server_log(level c, hint::value h = hint::access) : base(c, h), kind_(h) {}

    // Set once, before the endpoint runs.
    void set_sink(std::shared_ptr<detail::log_sink> sink) { sink_ = std::move(sink); }

    void write(level channel, std::string const& msg) { write(channel, msg.c_str()); }
    void write(level channel, char const* msg) {
        if (!sink_ || !this->dynamic_test(channel))
            return;
        int const at = library_log_level(channel, kind_);
        if (sink_->should_log(at))
            sink_->write(at, std::string("WebSocket ") + names::channel_name(channel) + ": " + msg + "\n");
    }

private:
    hint::value kind_;
    std::shared_ptr<detail::log_sink> sink_;
};

struct server_config : websocketpp::config::asio {
    using type = server_config;
    using base = websocketpp::config::asio;
    using elog_type = server_log<base::concurrency_type, websocketpp::log::elevel>;
    using alog_type = server_log<base::concurrency_type, websocketpp::log::alevel>;

    struct transport_config : base::transport_config {
        using concurrency_type = type::concurrency_type;
        using alog_type = type::alog_type;
        using elog_type = type::elog_type;
        using request_type = type::request_type;
        using response_type = type::response_type;
        using socket_type = websocketpp::transport::asio::basic_socket::endpoint;
    };
    using transport_type = websocketpp::transport::asio::endpoint<transport_config>;
};

using ws_server = websocketpp::server<server_config>;
using connection_hdl = websocketpp::connection_hdl;

} // namespace tollary::plugin::pennork_websocket
