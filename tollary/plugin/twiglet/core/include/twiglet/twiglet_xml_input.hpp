#pragma once

#include <memory>
#include <string>

#include "kerrow/protocols/message_accumulator.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "trevo/xml/xml_consumer.hpp"

namespace tollary::plugin::parlex {

class twiglet_parser;

// The field accumulator of a twiglet connection. A `newref` of type "xml"
// does not collect its XML as text: after the third field the rest of the
// line goes to a trevotalk_xml_consumer, which builds the subtree while the
// bytes arrive. Every other line is collected and handed on as usual.
class trevotalk_message_accumulator : public kerrow::message_accumulator {
public:
    trevotalk_message_accumulator(kerrow::message_consumer* consumer, std::shared_ptr<twiglet_parser> parser);

    kerrow::message_parser_ptr field_ended() override;

private:
    std::shared_ptr<twiglet_parser> parser_;
};

// Builds the XML field of a `newref` "xml" (status attributes dropped) and
// answers the command as newref does: the new node's description, then
// "ok" "ref" and its reference, which becomes "$_". A parse failure is
// answered "error" and the parser's text. Runs under the document lock
// (make_locked_parser).
class trevotalk_xml_consumer
    : public trevo::xml_consumer<trevo::document_without_status_attribute_builder> {
public:
    trevotalk_xml_consumer(trevo::document const& doc, std::shared_ptr<twiglet_parser> parser,
                           std::string reply_id);

    void field_bytes_received(char const* bytes, std::size_t count) override;
    // A field after the XML: the command is refused at the end of the line.
    kerrow::message_parser_ptr field_ended() override;
    void last_field_ended() override;

protected:
    void node_built(trevo::node const& n) override;
    void parse_failed(std::string const& error) override;

private:
    std::shared_ptr<twiglet_parser> parser_;
    std::string reply_id_;
    bool extra_fields_ = false;
};

} // namespace tollary::plugin::parlex
