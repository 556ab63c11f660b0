#include "twiglet/pennork_message_accumulator.hpp"

#include "twiglet/locked_message_parser.hpp"
#include "twiglet/pennork_protocol.hpp"

namespace tollary::plugin::parlex {

pennork_message_accumulator::pennork_message_accumulator(pennork_protocol* protocol)
    : message_accumulator(protocol), protocol_(protocol), document_(protocol->document()) {}

pennork_message_accumulator::~pennork_message_accumulator() {
    if (xml_nodes_.empty() || !document_) return;
    trevo::document_lock lock(document_);
    xml_nodes_.clear();
}

bool pennork_message_accumulator::xml_tail_follows(std::vector<std::string> const& f) {
    if (f.size() < 2) return false;
    std::string const& command = f[1];
    switch (f.size()) {
    case 2: return command == "schedule-xml";
    case 3: return command == "replace";
    case 4: return command == "insert" && (f[3] == "first" || f[3] == "last");
    case 5: return command == "insert" && (f[3] == "before" || f[3] == "after");
    default: return false;
    }
}

kerrow::message_parser_ptr pennork_message_accumulator::field_ended() {
    message_accumulator::field_ended();
    if (!xml_mode_ && document_ && xml_tail_follows(fields)) {
        xml_mode_ = true;
        return make_locked_parser<pennork_xml_consumer>(document_, this);
    }
    xml_mode_ = false;
    return {};
}

void pennork_message_accumulator::last_field_ended() {
    if (xml_nodes_.empty()) return message_accumulator::last_field_ended();
    if (!current_field.empty()) {
        fields.push_back(std::move(current_field));
        current_field.clear();
    }
    // Emptied for the next message even when the command throws.
    struct reset {
        pennork_message_accumulator& self;
        ~reset() {
            self.fields.clear();
            self.xml_nodes_.clear();
        }
    } guard{*this};
    std::vector<std::string> const f = fields;
    std::vector<trevo::node> const nodes = xml_nodes_;
    protocol_->dispatch(f, nodes);
}

void pennork_message_accumulator::message_aborted() {
    message_accumulator::message_aborted();
    xml_mode_ = false;
    if (xml_nodes_.empty() || !document_) return;
    trevo::document_lock lock(document_);
    xml_nodes_.clear();
}

void pennork_message_accumulator::add_xml_node(trevo::node const& n) { xml_nodes_.push_back(n); }

void pennork_message_accumulator::report_xml_error(std::string const& text) {
    std::string const id = fields.empty() ? std::string() : fields.front();
    current_field.clear();
    fields.clear();
    protocol_->refuse_xml(id, text);
}

pennork_xml_consumer::pennork_xml_consumer(trevo::document const& doc, pennork_message_accumulator* accumulator)
    : xml_consumer(doc), accumulator_(accumulator) {}

void pennork_xml_consumer::node_built(trevo::node const& n) {
    accumulator_->add_xml_node(n);
    accumulator_->last_field_ended();
}

void pennork_xml_consumer::parse_failed(std::string const& error) { accumulator_->report_xml_error(error); }

} // namespace tollary::plugin::parlex
