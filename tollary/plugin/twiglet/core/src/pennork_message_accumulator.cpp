#include "twiglet/pennork_message_accumulator.hpp"

#include "trevo/known_reference_texts.hpp"
#include "trevo/treeutil/piecewise_walk.hpp"
#include "trevo/xml/document_builder.hpp"
#include "trevo/xml/xml_consumer.hpp"
#include "twiglet/pennork_protocol.hpp"

namespace tollary::plugin::parlex {

namespace {

// Takes the rest of the message, the fields after the tail's included (as
// the XML parser took them), as the tail's bytes.
class tail_collector : public kerrow::message_parser_interface {
public:
    explicit tail_collector(pennork_message_accumulator* accumulator) : accumulator_(accumulator) {}

    void field_bytes_received(char const* bytes, std::size_t count) override {
        accumulator_->add_tail_bytes(bytes, count);
    }
    kerrow::message_parser_ptr field_ended() override { return {}; }
    void last_field_ended() override { accumulator_->tail_ended(); }
    void message_aborted() override { accumulator_->tail_aborted(); }

private:
    pennork_message_accumulator* accumulator_;
};

class whole_tail_consumer : public trevo::xml_consumer<trevo::strict_document_builder> {
public:
    whole_tail_consumer(trevo::document const& doc, parsed_xml_tail& out) : xml_consumer(doc), out_(out) {}

protected:
    void node_built(trevo::node const& n) override { out_.element = n; }
    void parse_failed(std::string const& error) override {
        out_.failed = true;
        out_.error = error;
    }

private:
    parsed_xml_tail& out_;
};

} // namespace

pennork_message_accumulator::pennork_message_accumulator(pennork_protocol* protocol)
    : message_accumulator(protocol), protocol_(protocol), document_(protocol->document()) {}

pennork_message_accumulator::~pennork_message_accumulator() = default;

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
        tail_.clear();
        return std::make_shared<tail_collector>(this);
    }
    xml_mode_ = false;
    return {};
}

void pennork_message_accumulator::tail_ended() {
    if (!current_field.empty()) {
        fields.push_back(std::move(current_field));
        current_field.clear();
    }
    // Emptied for the next message even when the command throws.
    std::vector<std::string> f = std::move(fields);
    fields.clear();
    std::string tail = std::move(tail_);
    tail_.clear();
    protocol_->xml_message(std::move(f), std::move(tail));
}

void pennork_message_accumulator::message_aborted() {
    message_accumulator::message_aborted();
    xml_mode_ = false;
    tail_aborted();
}

parsed_xml_tail parse_xml_tail(trevo::document const& doc, std::string_view bytes, bool find_references) {
    parsed_xml_tail out;
    {
        whole_tail_consumer parser(doc, out);
        if (!bytes.empty()) parser.field_bytes_received(bytes.data(), bytes.size());
        parser.last_field_ended();
    }
    if (find_references && !out.failed && out.element) {
        std::vector<trevo::node>& texts = out.references.emplace();
        trevo::treeutil::piecewise_walk(out.element).step(static_cast<std::size_t>(-1), [&](trevo::node const& n) {
            if (trevo::is_reference_text(n.get())) texts.push_back(n);
        });
    }
    return out;
}

} // namespace tollary::plugin::parlex
