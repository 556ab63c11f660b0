/*
 * Binds a protocol to an engine and a handler node, and its sender to the transport:
 * prepare_connection keeps the sender weakly, and data_received then uses it to flush the queue
 * after input.
 */
#include "twiglet/parlex_protocol.hpp"

#include "twiglet/protocol_sender.hpp"

namespace tollary::plugin::parlex {

parlex_protocol::parlex_protocol(std::string name, schedule::sequencer const& engine, trevo::node handler)
    : name_(std::move(name)), engine_(engine.get_weak_reference()), handler_(std::move(handler)) {
    if (!engine) return;
    auto tasks = engine.get_task_serializer();
    if (!tasks) return;
    // The task holds its own copy of the node, not this object, so it may run after the protocol
    // is gone.
    tasks->add_task(
        [node = handler_] {
            if (node) node->set_attribute("status", "good");
        },
        status_task_name);
}

parlex_protocol::~parlex_protocol() = default;

void parlex_protocol::data_received() {
    // The base class goes first, so that what its handling queues is there to be sent.
    dorrel_protocol::data_received();
    if (auto const sender = writer_.lock()) sender->send_queued_now();
}

kerrow::transport_ptr parlex_protocol::prepare_connection(std::shared_ptr<protocol_sender> const& sender) {
    auto t = get_transport();
    if (!t) return t;
    t->set_delay(false);
    writer_ = sender;
    if (sender) {
        sender->set_queue_limit(t->output_limit());
        sender->set_transport(t);
    }
    return t;
}

} // namespace tollary::plugin::parlex
