// Feeds arbitrary bytes through the document tree's XML reading:
//   parse -> default or strict builder pipeline -> live nodes;
//   the default builder on its direct path and on its event path, which
//   must give the same tree or the same error; the direct path with Expat
//   on a second thread (made to take every input, read in pieces) against
//   the same reads on the calling thread: the same tree or the same error;
//   the nodes -> write_xml / write_compact_xml -> read again;
//   the writers' direct path and event path, which must give the same
//   bytes, on the tree read and on one holding the raw input as texts,
//   attributes and entry names.
// Checks: no crash and no exception other than the pipeline's errors; a
// parse cut into two chunks agrees with the whole parse; a result is one
// detached element and the scratch element is gone from the document;
// the written XML reads back to the same tree and writes the same again.
#include "kerrow/xml/xml_producer.hpp"
#include "same_tree.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/memory_document.hpp"
#include "trevo/xml/document_builder.hpp"
#include "trevo/xml/xml_io.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace {

using namespace tollary::trevo;

[[noreturn]] void fault(char const* what, std::string const& detail) {
    std::fprintf(stderr, "FAULT: %s\n%s\n", what, detail.c_str());
    std::abort();
}

using fuzz_support::same_tree;

struct outcome {
    node built;
    std::string error; // empty: success
};

template <class Builder>
outcome parse_whole(Builder& b, std::string_view xml) {
    std::istringstream in{std::string(xml)};
    try {
        b.parse(in);
    } catch (std::runtime_error const& e) {
        return {node(), std::string("error: ") + e.what()};
    }
    return {b.result(), ""};
}

template <class Builder, class... Options>
outcome read_whole(document const& doc, std::string_view xml, Options... options) {
    Builder b(doc, options...);
    return parse_whole(b, xml);
}

template <class Builder, class... Options>
outcome read_chunked(document const& doc, std::string_view xml, std::size_t cut, Options... options) {
    Builder b(doc, options...);
    try {
        b.start_parse();
        b.parse_chunk(kerrow::buffer_range(xml.substr(0, cut)));
        b.parse_chunk(kerrow::buffer_range(xml.substr(cut)));
        b.end_parse();
    } catch (std::runtime_error const& e) {
        return {node(), std::string("error: ") + e.what()};
    }
    return {b.result(), ""};
}

// The direct path reading `in` in reads of `piece` bytes: through the parse
// thread whatever the size, or on the calling thread alone.
outcome read_direct(document const& doc, std::string_view xml, std::size_t piece, bool pipelined) {
    document_builder b(doc, build_path::direct);
    kerrow::xml::pipeline_settings s;
    s.threshold = pipelined ? 0 : std::numeric_limits<std::size_t>::max();
    s.chunk_size = piece;
    // Tight queues in half of the runs on short inputs: every hand-over
    // waits (on long ones that is thousands of waits per input).
    if (piece % 2 && xml.size() <= 1024) s.blocks_ahead = s.block_bytes = 1;
    b.producer()->set_pipeline(s);
    return parse_whole(b, xml);
}

void compare_pipeline(document const& doc, std::string_view input, std::size_t piece) {
    outcome piped = read_direct(doc, input, piece, true);
    outcome here = read_direct(doc, input, piece, false);
    if (piped.error != here.error) fault("the parse thread fails differently", piped.error + " / " + here.error);
    if (!piped.error.empty()) return;
    if (!piped.built || !here.built || !same_tree(piped.built.get(), here.built.get()))
        fault("the parse thread builds a different tree", std::string(input));
}

std::string write(node const& n, bool pretty, write_path path = write_path::direct) {
    std::ostringstream out;
    if (pretty)
        write_xml(n, out, path);
    else
        write_compact_xml(n, out, path);
    return out.str();
}

// Both writer paths give the same bytes.
void compare_writers(node const& n, std::string_view input) {
    for (bool pretty : {true, false})
        if (write(n, pretty, write_path::direct) != write(n, pretty, write_path::events))
            fault("the direct and event writers write different bytes", std::string(input));
}

// A tree of the raw input: pieces of it as texts (next to each other and
// between elements), attribute values, names and entry names, mark
// attributes among them, so the writers meet what no parse gives.
void compare_writers_on_raw(document const& doc, std::string_view input) {
    std::string const whole(input);
    std::string const half(input.substr(0, input.size() / 2));
    std::string const rest(input.substr(input.size() / 2));
    node top = doc->create_element("raw");
    top->set_attribute(half, rest);
    top->set_attribute("v", whole);
    top->insert_before(doc->create_text_node(half), node::null);
    node mid = doc->create_element(rest.empty() ? "e" : rest);
    mid->set_attribute("name", half);
    mid->set_attribute(input.size() % 3 ? "encoding" : "attribute_encoding", rest);
    mid->insert_before(doc->create_text_node(rest), node::null);
    top->insert_before(mid, node::null);
    top->insert_before(doc->create_text_node(rest), node::null);
    top->insert_before(doc->create_text_node(""), node::null);
    top->insert_before(doc->create_element(half.empty() ? "f" : half), node::null);
    compare_writers(top, input);
    compare_writers(doc->create_text_node(whole), input);
}

// The default builder's two paths agree on the tree or the error's text.
void compare_paths(document const& doc, std::string_view input, std::size_t cut) {
    outcome direct = read_chunked<document_builder>(doc, input, cut, build_path::direct);
    outcome events = read_chunked<document_builder>(doc, input, cut, build_path::events);
    if (direct.error != events.error) fault("the direct and event paths fail differently", direct.error + " / " + events.error);
    if (!direct.error.empty()) return;
    if (!direct.built || !events.built || !same_tree(direct.built.get(), events.built.get()))
        fault("the direct and event paths build different trees", std::string(input));
}

template <class Builder>
void check(document const& doc, std::string_view input, std::size_t cut) {
    if constexpr (std::is_same_v<Builder, document_builder>) {
        compare_paths(doc, input, cut);
        // At most about 64 reads per input, each a hand-over to the parse thread.
        compare_pipeline(doc, input, cut == 0 ? 64 * 1024 : std::max(cut, input.size() / 64 + 1));
    }
    outcome whole = read_whole<Builder>(doc, input);
    outcome chunked = read_chunked<Builder>(doc, input, cut);
    if (whole.error.empty() != chunked.error.empty())
        fault("chunked and whole parse disagree", whole.error + " / " + chunked.error);
    if (!whole.error.empty()) return;
    if (!whole.built || !chunked.built) fault("success without an element", std::string(input));
    if (whole.built->type() != node_types::element_node || whole.built->parent())
        fault("result is not a detached element", std::string(input));
    if (!same_tree(whole.built.get(), chunked.built.get())) fault("chunked parse builds another tree", std::string(input));

    compare_writers(whole.built, input);
    for (bool pretty : {true, false}) {
        std::string const text = write(whole.built, pretty);
        outcome again = read_whole<document_builder>(doc, text);
        if (!again.error.empty()) fault("written XML does not read back", text + "\n" + again.error);
        if (!same_tree(whole.built.get(), again.built.get())) fault("written XML reads back differently", text);
        if (write(again.built, pretty) != text) fault("writing is not stable", text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view input(reinterpret_cast<char const*>(data), size);
    std::size_t const cut = size == 0 ? 0 : data[0] % (size + 1);
    scoped_document scope;
    document doc = scope.document();
    document_lock lock(doc);
    if (size > 0 && data[size - 1] % 2)
        check<strict_document_builder>(doc, input, cut);
    else
        check<document_builder>(doc, input, cut);
    if (doc->number_of_children() != 0) fault("reading changed the document", std::string(input));
    compare_writers_on_raw(doc, input);
    return 0;
}
