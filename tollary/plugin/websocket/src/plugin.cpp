// The engine plug-in of the WebSocket bridges: the factory "websocket" and
// the two bridges it declares, one to the control port (text messages) and
// one to the STOMP port (binary messages). Further entries of the factory
// get bridges of their own when something asks for their actors.

#include "sequencer/plugin_interface.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/text.hpp"
#include "websocket.hpp"

#include <string>

namespace {

using namespace tollary;

char const* const factory_name = "websocket";
char const* const control_bridge = "pennork_websocket";
char const* const stomp_bridge = "lanewatch_websocket";

// A setting that already holds text keeps it.
void default_setting(schedule::sequencer const& engine, std::string const& instance, std::string const& name,
                     std::string const& text) {
    if (trevo::node entry = engine.get_handler_settings(instance))
        trevo::treeutil::acquire_child_element_text(entry, name, text);
}

} // namespace

extern "C" void* create_plugin(tollary::schedule::sequencer* engine) {
    auto* instance = new plugin::plugin_instance{*engine};
    engine->add_actor_factory(factory_name, &plugin::pennork_websocket::create_handler);
    engine->ensure_handler(factory_name, control_bridge);
    engine->ensure_handler(factory_name, stomp_bridge);
    default_setting(*engine, control_bridge, "local_port", "8594");
    default_setting(*engine, stomp_bridge, "local_port", "8581");
    default_setting(*engine, stomp_bridge, "opcode", "binary");
    // The STOMP over WebSocket names, as browser clients offer them.
    default_setting(*engine, stomp_bridge, "subprotocols", "v12.stomp v11.stomp v10.stomp");
    return instance;
}

extern "C" void initialize_plugin(void* context) {
    auto* instance = static_cast<plugin::plugin_instance*>(context);
    if (!instance)
        return;
    (void)instance->engine.find_actor(factory_name, control_bridge);
    (void)instance->engine.find_actor(factory_name, stomp_bridge);
}

extern "C" void destroy_plugin(void* context) {
    auto* instance = static_cast<plugin::plugin_instance*>(context);
    if (!instance)
        return;
    instance->engine.remove_actor_factory(factory_name);
    delete instance;
}
