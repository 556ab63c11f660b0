#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "plexogateway/actor.hpp"
#include "plexogateway/message.hpp"
#include "plexogateway/services.hpp"

namespace plexogateway {

// The gateway's plug-in actors, one per actor type; owns and deletes them.
// Every operation holds the (non-recursive) lock, so an actor's destructor
// must not call back into its manager.
class pluginmgr : public service {
public:
    static constexpr char const* service_name = "plexogateway::pluginmgr";

    pluginmgr() = default;
    ~pluginmgr() override;

    static std::shared_ptr<pluginmgr> get();

    // Takes ownership; an actor already installed under the same type is
    // deleted and replaced.
    void install_plugin(actor* a);
    void uninstall_plugin(std::string const& type);
    // False when no actor has the type; may block on a full inbox.
    bool put(std::string const& type, message_ptr m);
    void remove_all_plugins();

private:
    std::mutex lock_;
    std::map<std::string, std::unique_ptr<actor>> plugins_;
};

} // namespace plexogateway

namespace tollary::schedule {
class sequencer;
}

// The export `create_actor` of a gateway plug-in library (bin/gw-plugin).
extern "C" {
using create_actor_function = plexogateway::actor* (*)(tollary::schedule::sequencer* engine, std::string type,
                                                        std::shared_ptr<plexogateway::properties_interface> properties,
                                                        plexogateway::services* registry);
}
