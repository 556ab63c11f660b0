/*
 * Takes a message whose first fields ask for a new reference from XML, builds the node as the
 * bytes arrive and answers once the message ends. The accumulator checks the fields as they
 * complete and then hands the rest of the message to the XML consumer. The clearing of the
 * implicit reference and the answer to a built node both go through the parser's in_turn.
 */
#include "twiglet/twiglet_xml_input.hpp"

#include <exception>
#include <utility>

#include "trevo/document_lock.hpp"
#include "twiglet/locked_message_parser.hpp"
#include "twiglet/twiglet_parser.hpp"

namespace tollary::plugin::parlex {

trevotalk_message_accumulator::trevotalk_message_accumulator(kerrow::message_consumer* consumer,
                                                             std::shared_ptr<twiglet_parser> parser)
    : message_accumulator(consumer), parser_(std::move(parser)) {}

kerrow::message_parser_ptr trevotalk_message_accumulator::field_ended() {
    message_accumulator::field_ended();
    // Tested as each field ends, so it can match only when the third one completes: "7", "newref",
    // "xml" switches parsers with "7" as the reply id.
    if (fields.size() != 3 || fields[1] != "newref" || fields[2] != "xml") return {};
    // In its turn, as the command's own answer: commands still waiting for
    // work in pieces see the "$_" they were sent after.
    parser_->in_turn([](twiglet_parser& p) { p.implicit_reference.clear(); });
    std::string reply_id = fields[0];
    fields.clear();
    current_field.clear();
    return make_locked_parser<trevotalk_xml_consumer>(parser_->document(), parser_, std::move(reply_id));
}

trevotalk_xml_consumer::trevotalk_xml_consumer(trevo::document const& doc, std::shared_ptr<twiglet_parser> parser,
                                               std::string reply_id)
    : xml_consumer(doc), parser_(std::move(parser)), reply_id_(std::move(reply_id)) {}

void trevotalk_xml_consumer::field_bytes_received(char const* bytes, std::size_t count) {
    if (extra_fields_) return;
    xml_consumer::field_bytes_received(bytes, count);
}

// A field that ends here has another one after it, so the message holds more than the XML.
kerrow::message_parser_ptr trevotalk_xml_consumer::field_ended() {
    extra_fields_ = true;
    return {};
}

void trevotalk_xml_consumer::last_field_ended() {
    if (extra_fields_)
        parse_failed(twiglet_parser::newref_usage);
    else
        xml_consumer::last_field_ended();
}

// The node is built as the bytes come; its answer (and "$_") comes in
// its turn among the connection's commands.
void trevotalk_xml_consumer::node_built(trevo::node const& n) {
    // Node and id are captured by copy, because the turn may come after this call has returned.
    parser_->in_turn([n, id = reply_id_](twiglet_parser& p) {
        kerrow::message reply(id);
        try {
            if (n) {
                p.sender()->report_new_reference(n, reply);
                p.implicit_reference = p.sender()->last_reference;
            } else {
                reply("error")("no element in the XML");
            }
        } catch (...) {
            // Replaces whatever the reply already held, so that the client gets an error under the
            // same id.
            reply = twiglet_parser::error_answer(id, std::current_exception());
        }
        p.sender()->send(reply);
        p.synchronize_listener();
    });
}

void trevotalk_xml_consumer::parse_failed(std::string const& error) { parser_->message_failed(reply_id_, error); }

} // namespace tollary::plugin::parlex
