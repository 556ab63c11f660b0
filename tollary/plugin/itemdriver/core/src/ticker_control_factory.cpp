#include "itemdriver/ticker_control_factory.hpp"

#include <ios>

#include "itemdriver/ticker_control_socket.hpp"
#include "itemdriver/ticker_control_test.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

// The child's text; `fallback` only when the child is missing.
std::string setting(trevo::node const& settings, char const* name, char const* fallback) {
    trevo::node const child = trevo::treeutil::find_child_element(settings, name);
    return child ? trevo::treeutil::simple_flatten(child) : std::string(fallback);
}

} // namespace

std::shared_ptr<ticker_service_api> make_ticker_control(schedule::sequencer const& engine, trevo::node const& settings,
                                                        std::weak_ptr<ticker_event_interface> receiver,
                                                        std::string const& host, kerrow::logger_ptr logger) {
    std::string const port = setting(settings, "port", "6301");
    std::string const protocol = setting(settings, "protocol", "socket");
    if (protocol == "socket") {
        auto client = std::make_shared<ticker_control_socket>(engine, settings, std::move(receiver), port, logger);
        client->connect(host, true);
        return client;
    }
    if (protocol == "test") {
        auto client = std::make_shared<ticker_control_test>(engine, settings, std::move(receiver), logger);
        client->connect(host, false);
        return client;
    }
    auto client = std::make_shared<ticker_control_socket>(engine, settings, std::move(receiver), port, logger);
    try {
        client->connect(host, false);
        if (client->is_connected()) {
            if (logger->should_log(50)) logger->write(50, "Connected to ticker service using socket.\n");
            return client;
        }
    } catch (std::ios_base::failure const& e) {
        if (logger->should_log(30))
            logger->stream(30) << "Connection to ticker service using socket failed: " << e.what() << "\n";
    }
    if (logger->should_log(20)) logger->write(20, "Can't connect to ticker service\n");
    return client;
}

} // namespace tollary::plugin
