/*
 * Shared tools for the XML tests: a consumer that logs events as text lines, a structural
 * comparison of two subtrees, and string wrappers around the stream-based reader and writers. The
 * comparison returns a description instead of asserting, so a test compares it with "" and a
 * failure prints the place of the difference. The free functions are inline, which lets more than
 * one source file include this header.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "kerrow/testing/xmllint.hpp"
#include "kerrow/xml/tree_consumer.hpp"
#include "tree_test_support.hpp"
#include "trevo/xml/xml_io.hpp"

namespace trevo_test {

// Writes every event it receives as one line.
class event_log : public kerrow::xml::tree_consumer {
public:
    // Tests compare these lines literally, so changing a prefix such as "add " or "inspect_text "
    // means changing their expected lists.
    std::vector<std::string> lines;

    void start_document() override { lines.push_back("start_document"); }
    void end_document() override { lines.push_back("end_document"); }
    void start_element(std::string const& n) override { lines.push_back("start " + n); }
    void end_element(std::string const& n) override { lines.push_back("end " + n); }
    void add_attribute(std::string const& n, std::string const& v) override { lines.push_back("add " + n + "=" + v); }
    void start_body() override { lines.push_back("body"); }
    void characters(std::string const& t) override { lines.push_back("text " + t); }
    void inspect_attribute(std::string const& n, std::string const& v) override {
        lines.push_back("inspect " + n + "=" + v);
    }
    void inspect_child_element(std::string const& n) override { lines.push_back("inspect_element " + n); }
    void inspect_child_characters(std::string const& t) override { lines.push_back("inspect_text " + t); }
};

inline std::string node_kind(const_node const& n) {
    switch (n->type()) {
    case node_types::element_node: return "element";
    case node_types::text_node: return "text";
    case node_types::document_node: return "document";
    default: return "unknown";
    }
}

// Empty when both subtrees have the same kinds, tags, entry names,
// attributes, texts and children; else where and how they first differ.
inline std::string tree_difference(const_node const& a, const_node const& b, std::string const& where = "") {
    // Two nulls count as equal and a single null as a difference. This has to come first, since
    // the lines below use both nodes.
    if (!a || !b) return (a || b) ? where + ": one side is null" : "";
    // The path grows by one entry name per level: a difference in the attributes of b inside a is
    // reported as "/a/b: attributes differ".
    std::string const here = where + "/" + a->get_entry_name();
    if (a->type() != b->type()) return here + ": " + node_kind(a) + " vs " + node_kind(b);
    if (a->type() == node_types::text_node)
        return a->value() == b->value() ? "" : here + ": text \"" + a->value() + "\" vs \"" + b->value() + "\"";
    if (a->name() != b->name()) return here + ": tag " + a->name() + " vs " + b->name();
    if (a->get_entry_name() != b->get_entry_name())
        return here + ": entry name vs " + b->get_entry_name();
    if (a->plain_attribute_range() != b->plain_attribute_range()) return here + ": attributes differ";
    // The loop below tests only x, so the counts must be equal before it; with fewer children on
    // b's side, y would be null while x is not.
    if (a->number_of_children() != b->number_of_children())
        return here + ": " + std::to_string(a->number_of_children()) + " vs " +
               std::to_string(b->number_of_children()) + " children";
    // Siblings are walked in a loop and only the depth recurses, so a hundred thousand siblings
    // need no extra stack. The first difference ends the search.
    for (node_impl const *x = a->first_child(), *y = b->first_child(); x; x = x->next_sibling(), y = y->next_sibling())
        if (std::string d = tree_difference(x, y, here); !d.empty()) return d;
    return "";
}

inline node read(document const& doc, std::string const& xml) {
    std::istringstream in(xml);
    return read_xml(doc, in);
}

inline std::string pretty(node const& n) {
    std::ostringstream out;
    write_xml(n, out);
    return out.str();
}

inline std::string compact(node const& n) {
    std::ostringstream out;
    write_compact_xml(n, out);
    return out.str();
}

// xmllint's verdict on the text and its complaints ("" when accepted).
inline std::string xmllint_complaints(std::string const& xml) { return kerrow::testing::xmllint_errors(xml, true); }

} // namespace trevo_test
