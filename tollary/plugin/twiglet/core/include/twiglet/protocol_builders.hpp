#pragma once

// The two protocols that protocol selection hands a connection to. Each is
// built by one function here, defined next to that protocol's classes; the
// selector knows nothing else of them.

#include <memory>

#include "kerrow/log/logger.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "twiglet/parlex_protocol.hpp"

namespace tollary::plugin::parlex {

// Turns the document's changes into Pennork event lines for every Pennork
// connection of one listener that is subscribed to it.
class pennork_event_dispatcher;

// Made once per listener, over the engine's document, when the listener's
// protocol factory is built. May be empty.
std::shared_ptr<pennork_event_dispatcher> make_pennork_event_dispatcher(trevo::document const& doc);

// The protocol of a connection whose first line chose twiglet.
std::shared_ptr<parlex_protocol> make_twiglet_protocol(schedule::sequencer const& engine, trevo::node const& handler);

// The protocol of a connection whose first line chose Pennork; `logger` is
// the connection's logger (its sub-logger "pennork").
std::shared_ptr<parlex_protocol> make_pennork_protocol(schedule::sequencer const& engine, trevo::node const& handler,
                                                       std::shared_ptr<pennork_event_dispatcher> const& dispatcher,
                                                       kerrow::logger_ptr const& logger);

} // namespace tollary::plugin::parlex
