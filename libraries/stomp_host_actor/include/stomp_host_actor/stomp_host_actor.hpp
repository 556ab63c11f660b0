#pragma once

// The handler that runs a STOMP server inside the engine. It takes no part
// in scheduling: it reads its settings once, starts the server on the
// engine's event loop (so the server, its sessions and its users all run on
// the engine thread) and reports the port it listens on.
//
// Handler settings (children of the handler entry):
//   port            TCP port, default 8581 (0: the system chooses)
//   max_queue_size  frames one session may hold waiting, default 64
//   opened_port     written by the handler: the port really listened on;
//                   removed again when the handler goes
//   status          written: "good" listening, "error: Cannot listen on
//                   port N: REASON" when the port cannot be had

#include "sequencer/actor.hpp"
#include "sequencer/sequencer.hpp"
#include "stomp/stomp_host.hpp"
#include "trevo/node.hpp"

#include <memory>
#include <string>

namespace tollary::plugin::stomp {

class stomp_host_actor : public schedule::actor_impl {
public:
    // A bad `port` or `max_queue_size` is logged ("Invalid port
    // configuration.", "Invalid max_queue_size configuration.") and leaves
    // the server idle: made, but never listening. So does a port that
    // cannot be listened on (in use, no rights): one level-20 line "Cannot
    // listen on port N: REASON." and `status` "error: Cannot listen on port
    // N: REASON". Listening: `status` "good". Throws boost::system's
    // "open" when no socket can be made.
    stomp_host_actor(schedule::sequencer const& engine, trevo::node const& settings);
    // Removes `opened_port`; the server goes with its last holder.
    ~stomp_host_actor() override;

    // Made by the constructor, never replaced; holders keep it alive.
    std::shared_ptr<stomp_host> const server;
};

// What other plug-ins use to reach a STOMP server: the server of the handler
// instance `instance` (its actor made on first use, as the engine does), or
// nothing when the engine has no such actor (no handler entry, a failed or
// disabled handler) or the instance is no STOMP handler. Engine thread.
std::shared_ptr<stomp_host> find_stomp_host(schedule::sequencer const& engine, std::string const& instance);

} // namespace tollary::plugin::stomp
