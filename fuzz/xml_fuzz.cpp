// Feeds arbitrary bytes through the XML pipeline of the document tree:
//   parse -> whitespace filter -> base-64 decoding -> a small tree;
//   the tree (with child announcements, as the tree's producers send them)
//   -> base-64 encoding -> compact and pretty writers -> parse again.
// Checks: no crash; a chunked parse agrees with the whole parse; writer
// output is well-formed and reads back to the same tree; escaped texts and
// names read back through Expat.
#include "kerrow/xml/b64_tree_filter.hpp"
#include "kerrow/xml/escape.hpp"
#include "kerrow/xml/whitespace_ignoring_filter.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "kerrow/xml/xml_producer.hpp"
#include "kerrow/xml/xml_writer.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kerrow::xml;

struct node {
    bool is_text = false;
    std::string name; // tag, or the text of a text node
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<node> children;
};

bool only_whitespace(std::string const& t) {
    return t.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Builds the tree the way the document tree's consumer does: one text node
// per characters event.
class builder : public non_inspecting_tree_consumer {
public:
    node root;
    std::vector<node*> open{&root};

    void start_document() override {}
    void end_document() override {}
    void start_element(std::string const& n) override {
        open.back()->children.push_back(node{false, n, {}, {}});
        open.push_back(&open.back()->children.back());
    }
    void end_element(std::string const&) override {
        if (open.size() > 1) open.pop_back();
    }
    void add_attribute(std::string const& n, std::string const& v) override { open.back()->attributes.emplace_back(n, v); }
    void start_body() override {}
    void characters(std::string const& t) override { open.back()->children.push_back(node{true, t, {}, {}}); }
};

// Texts the pipeline cannot keep apart: whitespace-only texts are dropped
// on reading, adjacent texts merge.
void normalise(node& n) {
    std::vector<node> kids;
    for (auto& c : n.children) {
        if (c.is_text && only_whitespace(c.name)) continue;
        if (c.is_text && !kids.empty() && kids.back().is_text) {
            kids.back().name += c.name;
            continue;
        }
        if (!c.is_text) normalise(c);
        kids.push_back(std::move(c));
    }
    n.children = std::move(kids);
}

void produce(node const& n, tree_consumer& out) {
    if (n.is_text) return out.characters(n.name);
    out.start_element(n.name);
    for (auto const& c : n.children) {
        if (c.is_text)
            out.inspect_child_characters(c.name);
        else
            out.inspect_child_element(c.name);
    }
    for (auto const& [k, v] : n.attributes) out.inspect_attribute(k, v);
    for (auto const& [k, v] : n.attributes) out.add_attribute(k, v);
    out.start_body();
    for (auto const& c : n.children) produce(c, out);
    out.end_element(n.name);
}

bool same(node const& a, node const& b) {
    if (a.is_text != b.is_text || a.name != b.name || a.attributes != b.attributes ||
        a.children.size() != b.children.size())
        return false;
    for (std::size_t i = 0; i < a.children.size(); ++i)
        if (!same(a.children[i], b.children[i])) return false;
    return true;
}

// The tree as the writers put it: a name outside the XML name rules
// (Expat accepts a few more, such as U+00AA) is written escaped. The
// builder's root holder has no name.
node as_written(node n) {
    auto name = [](std::string const& s) {
        return s.empty() || kerrow::is_valid_xml_name(s)
                   ? s
                   : kerrow::xml_escape_non_valid_element_characters_with_special_words(s);
    };
    if (n.is_text) return n;
    n.name = name(n.name);
    for (auto& a : n.attributes) a.first = name(a.first);
    for (auto& c : n.children) c = as_written(std::move(c));
    return n;
}

[[noreturn]] void fault(char const* what, std::string const& detail) {
    std::fprintf(stderr, "FAULT: %s\n%s\n", what, detail.c_str());
    std::abort();
}

// Reads like the document tree's default builder.
std::unique_ptr<builder> read(std::string_view xml, std::size_t cut) {
    auto b = std::make_unique<builder>();
    b64_decoding_tree_filter decoder(b.get());
    whitespace_ignoring_filter ws(&decoder);
    xml_producer p(&ws);
    p.start_parse();
    p.parse_chunk(xml.substr(0, cut));
    p.parse_chunk(xml.substr(cut));
    p.end_parse();
    normalise(b->root);
    return b;
}

template <class Writer>
std::string write(node const& root) {
    std::ostringstream out;
    xml_ostream stream(out);
    Writer writer(stream);
    b64_encoding_tree_filter encoder(&writer);
    encoder.start_document();
    for (auto const& c : root.children) produce(c, encoder);
    encoder.end_document();
    return out.str();
}

void check_escaping(std::string const& text) {
    std::string name = kerrow::xml_escape_non_valid_element_characters_with_special_words(text);
    std::string doc = "<" + name + " a=\"" + kerrow::xml_escape_text(text) + "\">" +
                      kerrow::xml_escape_utf8_text(text, 127) + "</" + name + ">";
    try {
        auto b = read(doc, doc.size());
        if (b->root.children.size() != 1 || b->root.children[0].name != name)
            fault("escaped name does not read back", doc);
    } catch (parse_error const& e) {
        fault("escaped text or name is not well-formed", doc + "\n" + e.what());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view input(reinterpret_cast<char const*>(data), size);
    if (size < 256) check_escaping(std::string(input));

    std::unique_ptr<builder> whole;
    std::string whole_error;
    try {
        whole = read(input, input.size());
    } catch (parse_error const& e) {
        whole_error = e.what();
    }
    std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    try {
        auto chunked = read(input, cut);
        if (!whole) fault("chunked parse accepted what the whole parse refused", whole_error);
        if (!same(whole->root, chunked->root)) fault("chunked parse differs", std::string(input));
    } catch (parse_error const&) {
        if (whole) fault("chunked parse refused what the whole parse accepted", std::string(input));
    }
    if (!whole) return 0;

    node const written = as_written(whole->root);
    for (std::string xml : {write<compact_xml_writer>(whole->root), write<pretty_xml_writer>(whole->root)}) {
        try {
            auto again = read(xml, xml.size());
            if (!same(written, again->root)) fault("written XML reads back differently", xml);
        } catch (parse_error const& e) {
            fault("writer output is not accepted", xml + "\n" + e.what());
        }
    }
    return 0;
}
