#pragma once

#include <memory>

#include "kerrow/protocols/listening_port.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"
#include "twiglet/protocol_selector.hpp"

namespace tollary::plugin::twiglet {

// The actor of the control server's handler entry. It does nothing with
// items; it owns the TCP listener. Constructed (on the engine thread,
// under the document lock) it listens on the entry's `port` (created with
// "8594" when missing; a text that is not a whole decimal number means
// 8594) on the engine's event loop, and records the port bound in the
// entry's `opened_port` child (transient, so it is never persisted; the
// way to learn the port after asking for 0). A port that cannot be bound
// is logged at level 20 and leaves the status "error: Unable to start
// twiglet server" and no listener. Kept across reinitialisations; when it
// is destroyed the listener stops and its connections are closed.
class twigleter : public schedule::actor_impl, public schedule::non_reinitializable {
public:
    static constexpr int default_port = 8594;

    twigleter(schedule::sequencer const& engine, trevo::node const& handler);
    ~twigleter() override;

    // The port text as the entry gives it; default_port unless it reads
    // whole as a decimal integer (an optional sign, digits, nothing else).
    static int read_port(std::string const& text);

    // Null when binding failed.
    kerrow::listening_port_ptr const& listening_port() const noexcept { return port_; }
    std::shared_ptr<protocol_selector_factory> const& factory() const noexcept { return factory_; }

private:
    kerrow::listening_port_ptr port_;
    std::shared_ptr<protocol_selector_factory> factory_;
};

} // namespace tollary::plugin::twiglet
