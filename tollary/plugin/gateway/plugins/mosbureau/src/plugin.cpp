// bin/gw-plugin/mosbureau.pgw: the services plug-in.

#include "mosbureau/mosbureau.hpp"

// C linkage keeps the name unmangled and the attribute exports it, so a loader can find it by
// name. The object comes from plain new and passes to the caller.
extern "C" __attribute__((visibility("default"))) plexogateway::actor* create_actor(
    tollary::schedule::sequencer* engine, std::string type, std::shared_ptr<plexogateway::properties_interface> props,
    plexogateway::services* registry) {
    return new plexogateway::plugin::mosbureau::mosbureau(engine, std::move(type), std::move(props), registry);
}
