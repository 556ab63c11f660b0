#pragma once
// Engines are known by the TCP endpoint their address resolves to, plus a
// layer number. Endpoint order is Boost.Asio's (family, address, port).

#include "lanewatch_core/engine_address.hpp"

#include "coro/yield.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <tuple>

namespace tollary::plugin::lanewatch {

struct resolved_renderer {
    boost::asio::ip::tcp::endpoint endpoint;
    std::int32_t layer = 0;

    friend bool operator<(resolved_renderer const& a, resolved_renderer const& b) {
        return std::tie(a.endpoint, a.layer) < std::tie(b.endpoint, b.layer);
    }
    friend bool operator==(resolved_renderer const& a, resolved_renderer const& b) {
        return a.endpoint == b.endpoint && a.layer == b.layer;
    }
};

// Resolves on the resolver's worker thread while the calling item
// coroutine is suspended; it resumes on the engine's task serializer, and
// only while its item is active. Asks for IPv6 with IPv4-mapped results
// and configured families only; when that finds no host (a host whose only
// interface is loopback has no configured family), asks once more without
// the configured-families rule. The first answer wins. Empty texts are
// passed as no host / no service. boost::system::system_error on failure;
// an answer without entries fails with the success code.
boost::asio::ip::tcp::endpoint resolve_engine_endpoint(boost::asio::ip::tcp::resolver& resolver,
                                                       engine_address const& address, coro::yield_context yield);

} // namespace tollary::plugin::lanewatch
