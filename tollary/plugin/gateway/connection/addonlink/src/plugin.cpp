// bin/connector/addonlink.cgw: the installed gateway plug-in actor of the
// target actor type.

#include "plexogateway/connector.hpp"
#include "plexogateway/pluginmgr.hpp"
#include "plexogateway/trace_error.hpp"

namespace plexogateway::connectors {

class addonlink : public connector {
public:
    void process(std::string to_actor_type, message_ptr m) override {
        auto mgr = pluginmgr::get();
        // A missing manager and a refused message end in the same trace. The message has been
        // moved away by then, so the trace can name only the actor type.
        if (!mgr || !mgr->put(to_actor_type, std::move(m)))
            trace_error("Plugin Connector failed to obtain plugin-actor for actor_type: " + to_actor_type + "\n");
    }
};

} // namespace plexogateway::connectors

extern "C" __attribute__((visibility("default"))) plexogateway::connector* create_connector(
    plexogateway::services* registry) {
    // The registry is stored before the connector exists. The connector is returned as a plain
    // pointer from new, which the caller takes over.
    plexogateway::services::set_handle(registry);
    return new plexogateway::connectors::addonlink;
}
