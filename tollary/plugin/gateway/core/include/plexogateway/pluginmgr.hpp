#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "plexogateway/actor.hpp"
#include "plexogateway/message.hpp"
#include "plexogateway/services.hpp"

namespace plexogateway {

// The gateway's plug-in actors, one per actor type; owns and deletes them.
// A put hands its message over outside the manager's lock, so an actor
// whose inbox is full holds up only the puts to it; an actor is deleted
// (under the lock) once no put to it is under way. Its destructor must not
// call back into its manager.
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
    struct slot {
        std::unique_ptr<actor> plugin;
        int putting = 0;
    };
    // Waits, giving the lock up meanwhile, until no put to the slot of
    // `type` is under way; the slot then, or null when there is none.
    slot* settled(std::unique_lock<std::mutex>& lock, std::string const& type);

    std::mutex lock_;
    std::condition_variable put_done_;
    std::map<std::string, slot> plugins_;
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
