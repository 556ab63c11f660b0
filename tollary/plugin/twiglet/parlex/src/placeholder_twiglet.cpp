// Until the twiglet protocol is built, its connections get the placeholder.

#include "placeholder_protocol.hpp"
#include "twiglet/protocol_builders.hpp"

namespace tollary::plugin::parlex {

std::shared_ptr<parlex_protocol> make_twiglet_protocol(schedule::sequencer const& engine, trevo::node const& handler) {
    return std::make_shared<placeholder_protocol>("twiglet", engine, handler);
}

} // namespace tollary::plugin::parlex
