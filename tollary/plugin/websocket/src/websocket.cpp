/*
 * Turns a handler's settings entry into a running bridge and ties the bridge's life to the
 * handler. create_handler settles the opcode first, then the constructor resolves the ports, fills
 * a bridge_configuration and starts the bridge from it. A bad opcode gives no actor, while a
 * refused port leaves a failed actor whose bridge_ is empty.
 */
#include "websocket.hpp"

#include "sequencer/plugin_interface.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

#include <exception>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace tollary::plugin::pennork_websocket {

namespace {

std::string setting_text(trevo::node const& settings, std::string const& name) {
    return trevo::treeutil::simple_flatten(trevo::treeutil::find_child_element(settings, name));
}

} // namespace

websocket::websocket(schedule::sequencer const& engine, trevo::node const& settings, opcode_mode opcode)
    : actor_impl(settings) {
    port_settings ports;
    try {
        // An absent element counts like an empty one here; a local_port of "70000" ends as the
        // status "Port out of range: 70000".
        ports = resolve_port_settings(setting_text(settings, "local_port"), setting_text(settings, "port"));
    } catch (configuration_error_exception const& e) {
        fail(engine, e.what());
        return;
    }
    bridge_configuration config;
    config.port = ports.port;
    config.local_port = ports.local_port;
    config.opcode = opcode;
    config.logger = engine.get_logger(settings);
    // Called here, on the engine thread, while the engine holds the lock.
    config.opened_port = [settings](std::uint16_t port) {
        // With port 0 the system picks the number, so it is known only once the bridge listens.
        trevo::treeutil::set_simple_text(trevo::treeutil::acquire_child_element(settings, "opened_port"),
                                         std::to_string(port));
    };
    config.thread_name = settings->get_entry_name();
    // "subprotocols": blank-separated, most wanted first.
    std::istringstream wanted(setting_text(settings, "subprotocols"));
    // Extraction skips runs of blanks, so an empty setting leaves the list empty.
    for (std::string name; wanted >> name;)
        config.subprotocols.push_back(name);
    try {
        bridge_ = std::make_unique<websocket_bridge>(std::move(config));
    } catch (std::exception const& e) {
        // A port in use: the handler stays, failed, with the reason.
        fail(engine, e.what());
    }
}

websocket::~websocket() {
    if (trevo::node settings = configuration())
        if (trevo::node opened = trevo::treeutil::find_child_element(settings, "opened_port"))
            settings->remove_child(opened);
    // Does nothing after a failed construction.
    bridge_.reset();
}

schedule::actor create_handler(schedule::sequencer engine, trevo::node settings) {
    try {
        // Stays unset without an `opcode` element, which selects the default; an empty element is
        // refused as ''.
        std::optional<std::string> opcode_text;
        if (trevo::node opcode = trevo::treeutil::find_child_element(settings, "opcode"))
            opcode_text = trevo::treeutil::simple_flatten(opcode);
        opcode_mode const opcode = read_opcode_setting(opcode_text);
        return schedule::actor(new websocket(engine, settings, opcode), settings);
    } catch (std::runtime_error const& e) {
        // boost::bad_lexical_cast is a std::bad_cast, so a port such as "8594x" is not caught
        // here.
        schedule::print_handler_creation_failure("websocket", e);
        return schedule::actor();
    }
}

} // namespace tollary::plugin::pennork_websocket
