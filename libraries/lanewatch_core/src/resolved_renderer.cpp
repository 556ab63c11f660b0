#include "lanewatch_core/resolved_renderer.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace tollary::plugin::lanewatch {

boost::asio::ip::tcp::endpoint resolve_engine_endpoint(boost::asio::ip::tcp::resolver& resolver,
                                                       engine_address const& address, coro::yield_context yield) {
    using boost::asio::ip::tcp;
    std::string const host = address.host;
    std::string const port = address.port;
    // Empty texts are passed as no host and no service by Boost.Asio itself.
    auto const mapped = tcp::resolver::v4_mapped;
    boost::system::error_code ec;
    tcp::resolver::results_type results =
        resolver.async_resolve(tcp::v6(), host, port, mapped | tcp::resolver::address_configured, yield[ec]);
    // Where loopback is the only interface, no family counts as configured
    // and every name fails, "127.0.0.1" included: ask once more without that
    // rule.
    if (ec == boost::asio::error::host_not_found) {
        ec.clear();
        results = resolver.async_resolve(tcp::v6(), host, port, mapped, yield[ec]);
    }
    if (ec || results.empty()) throw boost::system::system_error(ec);
    return results.begin()->endpoint();
}

} // namespace tollary::plugin::lanewatch
