#include "itemdriver/ticker_service_protocol.hpp"

#include <ostream>

#include "itemdriver/ticker_control_socket.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/quote_for_log.hpp"
#include "kerrow/protocols/transport.hpp"

namespace tollary::plugin {

void write_escaped_text(std::ostream& out, std::string_view text) { kerrow::write_escaped_for_log(out, text); }

std::string quoted_log_form(std::string_view text) { return kerrow::quote_for_log(text); }

ticker_service_protocol::ticker_service_protocol(std::string pending, std::shared_ptr<ticker_control_socket> owner,
                                                 kerrow::logger_ptr logger)
    : dorrel_protocol(kerrow::message_parser_ptr()), owner_(std::move(owner)), pending_(std::move(pending)),
      logger_(std::move(logger)) {}

ticker_service_protocol::~ticker_service_protocol() = default;

bool ticker_service_protocol::usable() const {
    return connected_ && !input_ended_ && !losing_connection() && get_transport() != nullptr;
}

void ticker_service_protocol::send(std::string_view bytes) { write(bytes); }

void ticker_service_protocol::connection_made() {
    dorrel_protocol::connection_made();
    made_ = true;
    connected_ = true;
    if (std::shared_ptr<kerrow::transport> const t = get_transport()) t->set_delay(false);
    send(scrollwire_negotiation);
    if (logger_ && logger_->should_log(50)) logger_->write(50, "Connection made! Processing pending data...\n");
    if (!pending_.empty()) {
        send(pending_);
        pending_.clear();
        pending_.shrink_to_fit();
    }
    if (std::shared_ptr<ticker_control_socket> const owner = owner_) {
        owner->clear_closed();
        owner->notify_connection_made();
    }
}

void ticker_service_protocol::input_closed() {
    // The peer's side has ended: what is written from now on is lost, so
    // the owner's next command starts a new connection instead.
    input_ended_ = true;
    dorrel_protocol::input_closed();
}

void ticker_service_protocol::connection_lost() {
    lost_ = true;
    connected_ = false;
    pending_.clear();
    std::shared_ptr<ticker_control_socket> const owner = std::move(owner_);
    owner_.reset();
    if (owner) owner->notify_connection_lost();
}

void ticker_service_protocol::message_received(std::vector<std::string> const& fields) {
    std::shared_ptr<ticker_control_socket> const owner = owner_;
    if (!owner) return;
    schedule::sequencer const engine(owner->engine());
    if (!engine) return;
    kerrow::add_task(
        engine.get_task_serializer(), [owner, fields] { owner->handle_feedback(fields); },
        "process ticker service feedback");
}

} // namespace tollary::plugin
