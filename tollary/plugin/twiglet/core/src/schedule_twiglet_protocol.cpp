#include "twiglet/schedule_twiglet_protocol.hpp"

#include "twiglet/protocol_builders.hpp"
#include "twiglet/twiglet_xml_input.hpp"

namespace tollary::plugin::parlex {

schedule_twiglet_protocol::schedule_twiglet_protocol(schedule::sequencer const& engine, trevo::node const& handler)
    : parlex_protocol("twiglet", engine, handler), parser_(std::make_shared<scheduletalk_parser>(engine)) {
    parser_->add_commands();
}

schedule_twiglet_protocol::~schedule_twiglet_protocol() = default;

void schedule_twiglet_protocol::connection_made() {
    auto const t = prepare_connection(parser_->sender());
    install_message_parser(std::make_shared<trevotalk_message_accumulator>(this, parser_));
    if (t) parser_->set_logger(t->get_logger());
}

void schedule_twiglet_protocol::connection_lost() { parser_->connection_lost(); }

void schedule_twiglet_protocol::message_received(std::vector<std::string> const& fields) {
    parser_->handle_message(fields);
}

void schedule_twiglet_protocol::message_failed(std::string const& id, std::string const& text) {
    parser_->message_failed(id, text);
}

std::shared_ptr<parlex_protocol> make_twiglet_protocol(schedule::sequencer const& engine, trevo::node const& handler) {
    if (!engine || !engine.element()) return {};
    return std::make_shared<schedule_twiglet_protocol>(engine, handler);
}

} // namespace tollary::plugin::parlex
