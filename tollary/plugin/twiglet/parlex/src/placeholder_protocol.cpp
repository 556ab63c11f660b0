#include "placeholder_protocol.hpp"

#include "kerrow/protocols/message.hpp"
#include "kerrow/protocols/message_accumulator.hpp"

namespace tollary::plugin::parlex {

placeholder_protocol::placeholder_protocol(std::string name, schedule::sequencer const& engine,
                                           trevo::node const& handler)
    : parlex_protocol(std::move(name), engine, handler),
      sender_(std::make_shared<protocol_sender>(engine.shared_asyncore())) {}

placeholder_protocol::~placeholder_protocol() { sender_->close(); }

void placeholder_protocol::connection_made() {
    prepare_connection(sender_.get());
    install_message_parser(std::make_shared<kerrow::message_accumulator>(this));
}

void placeholder_protocol::connection_lost() { sender_->set_transport({}); }

void placeholder_protocol::message_received(std::vector<std::string> const& fields) {
    if (fields.empty() || fields[0].empty()) return;
    bool const pennork = protocol_name() == "pennork";
    kerrow::message reply(fields[0]);
    reply("error");
    if (fields.size() == 1) {
        if (pennork) reply("syntax");
        reply("incomplete command");
    } else {
        reply(pennork ? "not_implemented" : "not implemented")(fields[1]);
    }
    sender_->send(reply);
}

} // namespace tollary::plugin::parlex
