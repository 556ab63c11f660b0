#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "kerrow/log/logger.hpp"
#include "plexogateway/connector.hpp"
#include "plexogateway/plugin_registry.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace plexogateway {

// One message injected from outside the network side (dispatch_raw).
struct gateway_message {
    std::string actor_type;
    std::string message_type; // not read by dispatch_raw
    std::string msg;          // UTF-8
    std::string parser_type;  // empty: no parsing
    std::string source_ip;
    tollary::trevo::node data; // may be null
};
using raw_message = gateway_message;

// The gateway host handed to the engine plug-in. `start` once, under the
// document lock; `run` blocks until `request_stop`; deleting it shuts
// every service down (in the order of the start, reversed).
class gateway {
public:
    virtual ~gateway() = default;
    virtual bool start(tollary::schedule::sequencer* engine, tollary::schedule::item host,
                       tollary::trevo::node settings) = 0;
    virtual void run() = 0;
    virtual void request_stop() = 0;
    virtual void dispatch_raw(gateway_message m) = 0;
};

// Test hook: the folder below which `connector`, `gw-plugin` and `parser`
// are looked for instead of the executable's directory (empty: back to it).
void set_module_base(std::filesystem::path base);

// Strict decimal conversion: optional sign, digits only, 32-bit range.
bool to_int32(std::string const& text, int& out);

} // namespace plexogateway

extern "C" {
// C linkage, found by name by the engine plug-in.
plexogateway::gateway* create_gateway(std::shared_ptr<kerrow::logger_base> logger,
                                      std::shared_ptr<plexogateway::plugin_registry> registry);
using create_gateway_function = plexogateway::gateway* (*)(std::shared_ptr<kerrow::logger_base>,
                                                           std::shared_ptr<plexogateway::plugin_registry>);
using create_connector_function = plexogateway::connector* (*)(plexogateway::services* registry);
}
