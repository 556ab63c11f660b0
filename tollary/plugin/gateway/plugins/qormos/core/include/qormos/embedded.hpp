#pragma once

// The engine task that prepares an embedded MOS element once everything
// it references is present: its pending data written into "data", and its
// channel taken from its master template when it has none.

#include <memory>
#include <string>

#include "sequencer/item.hpp"
#include "trevo/document.hpp"
#include "trevo/refgraph/refgraph_service.hpp"

namespace tollary::gateway::qormos {

// Runs on the engine thread with the document lock held. Does nothing
// when the worker (the refgraph's owner) is gone or the path names nothing.
void prepare_embedded_element(std::weak_ptr<trevo::refgraph::refgraph_service> const& refgraph,
                              schedule::item const& host, trevo::document const& doc, std::string const& path);

} // namespace tollary::gateway::qormos
