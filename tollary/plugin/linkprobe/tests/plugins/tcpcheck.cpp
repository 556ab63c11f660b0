// A handler with a connection, for the link probe's tests: its entry names
// an IPv4 address and a port (`address`, `port`); each verification makes
// one TCP connect, given up after `timeout_ms` (default 2000), and reports
// the outcome in the entry's status ("good", or "error: ..."). The entry's
// `attempts` counts the verifications.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "sequencer/plugin_skeleton.hpp"

namespace {

using namespace tollary;

class tcpcheck : public schedule::actor_with_connection {
public:
    tcpcheck(schedule::sequencer const&, trevo::node const& settings) : actor_with_connection(settings) {}

    void verify_connection() override {
        trevo::node settings = configuration();
        std::string const attempts = settings->get_attribute("attempts");
        settings->set_attribute("attempts", std::to_string(attempts.empty() ? 1 : std::stoi(attempts) + 1));

        std::string const timeout = settings->get_attribute("timeout_ms");
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        boost::system::error_code address_error;
        auto const address = boost::asio::ip::make_address(settings->get_attribute("address"), address_error);
        if (address_error) {
            error("bad address");
            return;
        }
        boost::asio::ip::tcp::endpoint const peer(
            address, static_cast<unsigned short>(std::stoi(settings->get_attribute("port"))));
        std::optional<boost::system::error_code> outcome;
        socket.async_connect(peer, [&](boost::system::error_code const& ec) { outcome = ec; });
        io.run_for(std::chrono::milliseconds(timeout.empty() ? 2000 : std::stoi(timeout)));
        if (!outcome)
            error("connection timed out");
        else if (*outcome)
            error("connection failed: " + outcome->message());
        else
            good();
    }
};

plugin::plugin_definition const definition = plugin::plugin_definition()
                                                 .actor("tcpcheck", plugin::make_actor_handler<tcpcheck>("tcpcheck"))
                                                 .handler("tcpcheck", "tcpcheck");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
