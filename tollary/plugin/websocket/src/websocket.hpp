#pragma once

// The handler of a WebSocket bridge: it owns one bridge, listening from its
// construction to its destruction on a thread of its own. It takes no part
// in scheduling.
//
// Handler settings (children of the handler entry):
//   local_port   the service on 127.0.0.1 each connection is relayed to
//   port         where browsers connect; default local_port + 1
//   opcode       "text" (default) or "binary": the messages towards browsers
//   opened_port  written by the handler: the port really listened on;
//                removed again when the handler goes

#include "sequencer/actor.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"
#include "websocket_bridge/bridge.hpp"

#include <memory>

namespace tollary::plugin::pennork_websocket {

class websocket : public schedule::actor_impl {
public:
    // A missing or unusable port setting fails the handler (its status
    // shows why) and leaves it without a bridge. A port text that is no
    // number throws boost::bad_lexical_cast; a port that cannot be listened
    // on throws the WebSocket library's exception.
    websocket(schedule::sequencer const& engine, trevo::node const& settings, opcode_mode opcode);
    // Removes `opened_port`, then stops the bridge.
    ~websocket() override;

private:
    std::unique_ptr<websocket_bridge> bridge_;
};

// The actor factory "websocket": reads `opcode`, builds the handler. A
// runtime error (a bad opcode among them) is written as the handler
// creation failure and gives no actor; other exceptions pass.
schedule::actor create_handler(schedule::sequencer engine, trevo::node settings);

} // namespace tollary::plugin::pennork_websocket
