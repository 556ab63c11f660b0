// Until the Pennork protocol and its event dispatcher are built, its
// connections get the placeholder and no dispatcher is made.

#include "placeholder_protocol.hpp"
#include "twiglet/protocol_builders.hpp"

namespace tollary::plugin::parlex {

std::shared_ptr<pennork_event_dispatcher> make_pennork_event_dispatcher(trevo::document const&) { return {}; }

std::shared_ptr<parlex_protocol> make_pennork_protocol(schedule::sequencer const& engine, trevo::node const& handler,
                                                       std::shared_ptr<pennork_event_dispatcher> const&,
                                                       kerrow::logger_ptr const&) {
    return std::make_shared<placeholder_protocol>("pennork", engine, handler);
}

} // namespace tollary::plugin::parlex
