/*
 * Runs a STOMP server for one handler entry and lets other code find it by instance name. The
 * constructor reads port and queue limit, starts the server and writes the outcome into the
 * settings node; the destructor takes the opened port out again. A refused setting or a failed
 * start leaves the actor in place, so find_stomp_host can return a server that is not listening.
 */
#include "stomp_host_actor/stomp_host_actor.hpp"

#include "stomp_host_actor/settings.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

#include <boost/system/system_error.hpp>

#include <optional>
#include <string>

namespace tollary::plugin::stomp {

namespace {

// A missing child gives its default; a present one, even empty, is read.
template <class T>
std::optional<T> read_setting(trevo::node const& settings, std::string const& name, T default_value,
                              std::optional<T> (*parse)(std::string_view)) {
    trevo::node child = trevo::treeutil::find_child_element(settings, name);
    if (!child)
        return default_value;
    // Empty here means the text was refused, which the constructor tells apart from a missing
    // child.
    return parse(trevo::treeutil::simple_flatten(child));
}

} // namespace

// The server object is made before any setting is read, so the early returns below still leave a
// non-null server.
stomp_host_actor::stomp_host_actor(schedule::sequencer const& engine, trevo::node const& settings)
    : actor_impl(settings), server(std::make_shared<stomp_host>(engine.asio())) {
    kerrow::logger_ptr logger = engine.get_logger(settings);
    std::optional<std::uint16_t> port = read_setting(settings, "port", default_port, &parse_port_setting);
    if (!port) {
        logger->log(20, "Invalid port configuration.\n");
        return;
    }
    std::optional<std::uint64_t> max_queue_size =
        read_setting(settings, "max_queue_size", default_max_queue_size, &parse_max_queue_size_setting);
    if (!max_queue_size) {
        logger->log(20, "Invalid max_queue_size configuration.\n");
        return;
    }
    try {
        server->start(*port, *max_queue_size, logger);
    } catch (boost::system::system_error const& e) {
        // A port in use (or refused): one line and the status, and an idle
        // handler, rather than a factory failure that the engine tries again.
        std::string const text =
            "Cannot listen on port " + std::to_string(*port) + ": " + e.code().message();
        logger->log(20, text + ".\n");
        settings->set_attribute("status", "error: " + text);
        return;
    }
    // The port is read back from the socket because a configured 0 is accepted and lets the system
    // pick a free one.
    if (server->is_open()) {
        std::uint16_t const opened = server->local_endpoint().port();
        trevo::treeutil::set_simple_text(trevo::treeutil::acquire_child_element(settings, "opened_port"),
                                         std::to_string(opened));
        settings->set_attribute("status", "good");
    }
}

stomp_host_actor::~stomp_host_actor() {
    if (trevo::node settings = configuration())
        if (trevo::node opened = trevo::treeutil::find_child_element(settings, "opened_port"))
            settings->remove_child(opened);
}

std::shared_ptr<stomp_host> find_stomp_host(schedule::sequencer const& engine, std::string const& instance) {
    schedule::actor handler = engine.find_actor("stomp_host", instance);
    if (!handler)
        return nullptr;
    // An actor of another type under this name gives null, like no actor at all.
    auto* stomp = dynamic_cast<stomp_host_actor*>(&handler.impl());
    return stomp ? stomp->server : nullptr;
}

} // namespace tollary::plugin::stomp
