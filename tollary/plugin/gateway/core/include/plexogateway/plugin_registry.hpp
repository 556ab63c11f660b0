#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plexogateway/actor.hpp"
#include "plexogateway/pluginmgr.hpp"
#include "plexogateway/services.hpp"
#include "trevo/node.hpp"

namespace plexogateway {

// Gateway-actor factories offered by engine plug-ins, applied to every
// plug-in manager registered with the registry: those added before the
// gateway starts when it registers its manager, later ones at once. A
// factory stays while any copy of its token exists.
class plugin_registry {
public:
    using factory = std::function<std::unique_ptr<actor>(services*)>;
    using token = std::shared_ptr<void>;

    struct plugin_information {
        explicit plugin_information(factory f) : make(std::move(f)) {}
        factory make;
        // (actor type, manager) of each actor made from this factory.
        std::vector<std::pair<std::string, pluginmgr*>> records;
    };

    // The factory list, shared with tokens and wrappers through weak
    // references. Its mutex guards the list and the records: wrappers are
    // deleted on gateway threads, without the document lock.
    struct factory_list {
        std::mutex lock;
        std::list<std::shared_ptr<plugin_information>> items;
    };

    plugin_registry();

    token add(factory f);
    void add_plugin_manager(pluginmgr* mgr, services* registry);
    void remove_plugin_manager(pluginmgr* mgr);

    std::size_t factory_count() const;

private:
    void make_actor(std::shared_ptr<plugin_information> const& info, pluginmgr* mgr, services* registry);

    std::shared_ptr<factory_list> factories_;
    std::map<pluginmgr*, services*> managers_;
};

// The registry kept (weakly) as the component "GATEWAY_PLUGIN_DATA" of the
// node; a new empty one once every holder released the last. Call with the
// document lock held.
std::shared_ptr<plugin_registry> get_plugin_registry(tollary::trevo::node const& n);

} // namespace plexogateway
