#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "plexogateway/actor.hpp"
#include "sequencer/sequencer.hpp"

namespace plexogateway::plugin::mosbureau {

// The services plug-in's actor: registers the newsroom-system, routing and
// failover managers and removes them again. It takes no traffic: its inbox
// is shut at construction and what is put is dropped, traced once.
class mosbureau : public actor_impl {
public:
    // Call under the document lock (the managers read the configuration).
    mosbureau(tollary::schedule::sequencer* engine, std::string type, std::shared_ptr<properties_interface> props,
              services* registry);
    ~mosbureau() override;

    void put(message_ptr m) override;

private:
    std::atomic<bool> dropped_{false};
};

} // namespace plexogateway::plugin::mosbureau
