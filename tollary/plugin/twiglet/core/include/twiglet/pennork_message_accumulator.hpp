#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kerrow/protocols/message_accumulator.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "trevo/xml/document_builder.hpp"
#include "trevo/xml/xml_consumer.hpp"

namespace tollary::plugin::parlex {

class pennork_protocol;

// The message parser of a Pennork connection: collects the fields of each
// message and, when the fields so far say that an XML tail follows
// (`insert` with a path and first/last, or before/after and a sibling;
// `replace` with a path; `schedule-xml` alone), hands the rest of the
// message to an XML parser that builds a detached element. The complete
// command then goes to the protocol's dispatch.
class pennork_message_accumulator : public kerrow::message_accumulator {
public:
    explicit pennork_message_accumulator(pennork_protocol* protocol);
    ~pennork_message_accumulator() override;

    // Whether these fields, just ended, are followed by an XML tail.
    static bool xml_tail_follows(std::vector<std::string> const& fields);

    kerrow::message_parser_ptr field_ended() override;
    void last_field_ended() override;
    void message_aborted() override;

    // Called by the XML parser of the tail.
    void add_xml_node(trevo::node const& n);
    void report_xml_error(std::string const& text);

private:
    pennork_protocol* protocol_;
    // Its own handle: the accumulator may outlive the protocol's members.
    trevo::document document_;
    bool xml_mode_ = false;
    std::vector<trevo::node> xml_nodes_;
};

// Parses an XML tail into an element of the document (status attributes
// dropped, names and encodings checked) and reports to its accumulator.
class pennork_xml_consumer : public trevo::xml_consumer<trevo::strict_document_builder> {
public:
    pennork_xml_consumer(trevo::document const& doc, pennork_message_accumulator* accumulator);

protected:
    void node_built(trevo::node const& n) override;
    void parse_failed(std::string const& error) override;

private:
    pennork_message_accumulator* accumulator_;
};

} // namespace tollary::plugin::parlex
