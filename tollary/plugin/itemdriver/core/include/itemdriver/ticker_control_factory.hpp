#pragma once

// The ticker client of a scrolling-ticker player, chosen by the settings'
// `protocol` ("socket" when missing) and `port` ("6301" when missing):
// "socket" connects in the background, "test" builds the client that never
// connects, any other text (also the empty one) connects at once and waits
// for the outcome, at most two seconds. Engine thread.

#include <memory>
#include <string>

#include "itemdriver/ticker_service_api.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// Never null; a failed waited-for attempt is only logged. Construction
// errors of the clients pass.
std::shared_ptr<ticker_service_api> make_ticker_control(schedule::sequencer const& engine, trevo::node const& settings,
                                                        std::weak_ptr<ticker_event_interface> receiver,
                                                        std::string const& host, kerrow::logger_ptr logger);

} // namespace tollary::plugin
