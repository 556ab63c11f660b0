// bin/connector/castlink.cgw: every connection of the target actor type.

#include "plexogateway/connectionmgr.hpp"
#include "plexogateway/connector.hpp"

namespace plexogateway::connectors {

class castlink : public connector {
public:
    void process(std::string to_actor_type, message_ptr m) override {
        // Without a connection manager the message is dropped without a trace.
        if (auto mgr = connectionmgr::get()) mgr->send_to_all(m, to_actor_type);
    }
};

} // namespace plexogateway::connectors

// C linkage and default visibility keep the name plain and exported, so it can be looked up in the
// loaded module.
extern "C" __attribute__((visibility("default"))) plexogateway::connector* create_connector(
    plexogateway::services* registry) {
    plexogateway::services::set_handle(registry);
    return new plexogateway::connectors::castlink;
}
