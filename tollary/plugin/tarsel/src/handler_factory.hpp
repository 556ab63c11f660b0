#pragma once
// The factory of "tarsel" handlers: for one settings entry, the service's
// collaborators (HTTP client, poller, STOMP monitor, resolver,
// availability monitoring, renewer, service document), shared by its
// actor and the plan documents it makes, and one early request for the
// service document so that the entry's `status` shows the service soon
// after start-up. Engine thread, under the document lock.

#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::dramsey3 {

// A std::runtime_error while building is logged ("Could not create
// handler: ", level 40) and gives an actor that does nothing.
schedule::actor create_handler(schedule::sequencer engine, trevo::node settings);

// An item for a request of the handler: a context item of the settings
// entry run by the handler's own actor; the null item when the engine is
// gone.
schedule::item create_request_item(schedule::weak_sequencer const& engine, trevo::node const& settings);

} // namespace tollary::plugin::dramsey3
