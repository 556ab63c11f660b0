#pragma once

#include <memory>
#include <string>

#include "kerrow/protocols/dorrel_protocol.hpp"
#include "kerrow/protocols/message_consumer.hpp"
#include "kerrow/protocols/transport.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::parlex {

class protocol_sender;

// The base of both control protocols: a line protocol of fields whose
// lines are messages (field 0 the id) handed to message_received. Built
// without a message parser; the protocol installs its accumulator when its
// connection is made (see prepare_connection).
//
// Constructing one marks the handler entry "good" (status attribute), in
// a task of the engine's serializer, which clears an earlier error as soon
// as a client has been promoted. Everything runs on the engine thread, in
// its event loop, outside the document lock.
class parlex_protocol : public kerrow::dorrel_protocol, public kerrow::message_consumer {
public:
    static constexpr char const* status_task_name = "Set status attribute on the twiglet handler status";

    parlex_protocol(std::string name, schedule::sequencer const& engine, trevo::node handler);
    ~parlex_protocol() override;

    // "twiglet" or "pennork".
    std::string const& protocol_name() const noexcept { return name_; }
    // Null once the engine is gone.
    schedule::sequencer engine() const noexcept { return schedule::sequencer(engine_); }
    schedule::weak_sequencer const& weak_engine() const noexcept { return engine_; }
    trevo::node const& handler_node() const noexcept { return handler_; }

    // Parses what came, then hands the lines its commands queued to the
    // writer at once (protocol_sender::send_queued_now).
    void data_received() override;

protected:
    // What every control protocol does in connection_made before it
    // installs its accumulator: lines go out at once (no delay), and the
    // sender (when given) writes to this connection, with the transport's
    // output limit as its queue limit. Returns the transport; null when it
    // is gone already.
    kerrow::transport_ptr prepare_connection(std::shared_ptr<protocol_sender> const& sender);

private:
    std::string name_;
    std::weak_ptr<protocol_sender> writer_; // the connection's sender, as prepare_connection gave it
    schedule::weak_sequencer engine_;
    trevo::node handler_;
};

} // namespace tollary::plugin::parlex
