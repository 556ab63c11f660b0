// The exports of libmosvault.so, found by name by the database plug-in.

#include "mosvault/mosdb.hpp"
#include "mosvault/mosnotifier.hpp"

extern "C" __attribute__((visibility("default"))) plexogateway::actor* create_mosdb_actor(
    std::string type, std::shared_ptr<plexogateway::properties_interface> properties,
    plexogateway::services* registry) {
    return new plexogateway::plugin::mosdb(std::move(type), std::move(properties), registry);
}

extern "C" __attribute__((visibility("default"))) plexogateway::actor* create_mosnotifier_actor(
    std::string type, std::shared_ptr<plexogateway::properties_interface> properties,
    plexogateway::services* registry, std::weak_ptr<kerrow::task_serializer> owner_ref) {
    return new plexogateway::plugin::mosnotifier(std::move(type), std::move(properties), registry,
                                                 std::move(owner_ref));
}
