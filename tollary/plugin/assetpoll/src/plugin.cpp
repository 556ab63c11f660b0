// The plug-in "assetpoll": while its handler exists, the HTTP image
// resources of the entries of active playlists are polled for
// availability (HEAD, or a one-byte GET where HEAD is refused) and the
// outcome is written onto the resources of the playlist-entry library.
// The handler does nothing for items: its work is the playlist listener it
// registers and the document component "assetpoll" that tells the
// playlist-entry library image availability is monitored.
//
// Threads: none of its own. Polls run through kerrow's poller on the
// engine's I/O task serializer and the engine's HTTP client; every state
// change comes back as a task on the main task serializer.

#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "assetpoll/listeners.hpp"
#include "assetpoll/poll_manager.hpp"
#include "assetpoll/poller_http_client.hpp"
#include "kerrow/core/body.hpp"
#include "kerrow/core/disposable.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/time/time.hpp"
#include "rundown_ear/multicasters.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

std::string child_text(trevo::node const& settings, std::string const& name) {
    trevo::node const child = trevo::treeutil::find_child_element(settings, name);
    return child ? trevo::treeutil::simple_flatten(child) : std::string();
}

std::set<std::string> words(std::string const& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.insert(w);
    return out;
}

} // namespace

class assetpoll : public schedule::actor_impl {
public:
    assetpoll(schedule::sequencer const& engine, trevo::node const& settings)
        : actor_impl(settings), document_(settings->get_document()) {
        kerrow::logger_ptr const logger = engine.get_logger(settings);
        std::string const unknown_text =
            trevo::treeutil::acquire_child_element_text(settings, "unknown_state_interval", "1.0");
        std::string const available_text =
            trevo::treeutil::acquire_child_element_text(settings, "available_state_interval", "5.0");
        std::string const username = child_text(settings, "username");
        std::string const password = child_text(settings, "password");
        std::set<std::string> const endpoints = words(child_text(settings, "authorized_endpoints"));
        try {
            kerrow::timedelta const unknown = kerrow::timedelta::from_string(unknown_text);
            kerrow::timedelta const available = kerrow::timedelta::from_string(available_text);
            auto client = std::make_shared<assetpoll_detail::poller_http_client>(engine.get_http_client(), username,
                                                                                  password, endpoints);
            if (client->has_credentials() && endpoints.empty() && logger && logger->should_log(30))
                logger->write(30, "assetpoll: username and password are set but authorized_endpoints lists no "
                                  "endpoint; polls carry no credentials.\n");
            assetpoll_detail::poll_configuration const configuration{engine.get_io_task_serializer(), client,
                                                                      unknown, available};
            auto manager =
                std::make_shared<assetpoll_detail::poll_manager>(engine.get_task_serializer(), configuration, logger);
            auto listener = std::make_shared<assetpoll_detail::activation_listener>(manager, engine.get_logger(settings));
            registration_ = std::make_unique<kerrow::scoped_dispose>(rundown_ear::add_rundown_ear(document_, listener));
            good();
        } catch (kerrow::bad_time_value const& e) {
            error(e.what());
        }
        document_.as_node()->set_component("assetpoll", std::make_shared<kerrow::body>());
    }

    ~assetpoll() override {
        document_.as_node()->remove_component("assetpoll");
        document_.reset();
        registration_.reset();
    }

private:
    trevo::document document_;
    std::unique_ptr<kerrow::scoped_dispose> registration_;
};

namespace {
plugin_definition const definition = plugin_definition()
                                         .actor("assetpoll", make_actor_handler<assetpoll>("assetpoll"))
                                         .handler("assetpoll", "assetpoll")
                                         .initialize_actor("assetpoll", "assetpoll");
} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
