// Feeds arbitrary bytes as the XML tail of a control-port message:
//   the tail parsed whole (parse_xml_tail, as a long tail is parsed apart)
//   against the same bytes streamed to the strict builder in chunks of the
//   size the first byte picks (as the framing hands a connection's reads).
// Checks: no crash and no exception other than the parser's errors; both
// fail (each with a text) or build the same tree; the reference texts
// found are the texts of "ref" elements that are their only child, in
// document order, every one of them; nothing of either parse stays in the
// document.
#include "same_tree.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/known_reference_texts.hpp"
#include "trevo/memory_document.hpp"
#include "trevo/xml/document_builder.hpp"
#include "trevo/xml/xml_consumer.hpp"
#include "twiglet/pennork_message_accumulator.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tollary::trevo;
using tollary::plugin::parlex::parse_xml_tail;
using tollary::plugin::parlex::parsed_xml_tail;

[[noreturn]] void fault(char const* what, std::string_view detail) {
    std::fprintf(stderr, "FAULT: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

bool same(node_impl const* a, node_impl const* b) { return !a || !b ? a == b : fuzz_support::same_tree(a, b); }

class streamed : public xml_consumer<strict_document_builder> {
public:
    streamed(document const& doc, parsed_xml_tail& out) : xml_consumer(doc), out_(out) {}

protected:
    void node_built(node const& n) override { out_.element = n; }
    void parse_failed(std::string const& error) override {
        out_.failed = true;
        out_.error = error;
    }

private:
    parsed_xml_tail& out_;
};

void collect_references(node_impl const* n, std::vector<node_impl const*>& out) {
    if (is_reference_text(n)) out.push_back(n);
    for (node_impl const* c = n->first_child(); c; c = c->next_sibling()) collect_references(c, out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t const piece = 1 + data[0] % 64 * (data[0] >= 128 ? 256 : 1);
    std::string_view const tail(reinterpret_cast<char const*>(data) + 1, size - 1);
    scoped_document scope;
    document doc = scope.document();
    document_lock lock(doc);

    parsed_xml_tail const whole = parse_xml_tail(doc, tail, true);
    parsed_xml_tail pieces;
    {
        streamed parser(doc, pieces);
        for (std::size_t at = 0; at < tail.size(); at += piece) {
            std::string_view const chunk = tail.substr(at, piece);
            parser.field_bytes_received(chunk.data(), chunk.size());
        }
        parser.last_field_ended();
    }
    if (whole.failed != pieces.failed) fault("one parse failed, the other did not", tail);
    if (whole.failed) {
        // Which error Expat reports first, and where, can depend on where
        // a chunk ends (as it did from one read of a connection to
        // another); that the text fails does not.
        if (whole.error.empty() || pieces.error.empty()) fault("an error without its text", tail);
        if (whole.references) fault("references of a failed parse", tail);
    } else {
        if (!same(whole.element.get(), pieces.element.get())) fault("the trees differ", tail);
        if (whole.element) {
            if (whole.element->parent()) fault("the element is not detached", tail);
            if (!whole.references) fault("no references looked for", tail);
            std::vector<node_impl const*> expected;
            collect_references(whole.element.get(), expected);
            if (!std::equal(expected.begin(), expected.end(), whole.references->begin(), whole.references->end(),
                            [](node_impl const* e, node const& r) { return e == r.get(); }))
                fault("the reference texts differ from a walk", tail);
        }
    }
    if (doc->number_of_children() != 0) fault("parsing changed the document", tail);
    return 0;
}
