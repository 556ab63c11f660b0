/*
 * Writes node data as XML text, optionally coloured for a terminal, in slices or down to a limited
 * depth. The producers walk the nodes and drive a consumer through start, inspection, attributes,
 * body and end, in that order. The writers made here are such consumers, each joined to a stream
 * of its own that can hold its output back. Hooks after elements and between slices let the caller
 * act during a long traversal.
 */
#include "twiglet/xml_streams.hpp"

#include <algorithm>
#include <string>

#include "trevo/node_data.hpp"

namespace tollary::plugin::parlex {

// ---------------------------------------------------------------- colours

namespace {

constexpr std::string_view tag_colour = "\x1b[1m\x1b[36m";       // bold, cyan
constexpr std::string_view name_colour = "\x1b[1m\x1b[32m";      // bold, green
constexpr std::string_view value_colour = "\x1b[1m\x1b[31m";     // bold, red
// Code 0 clears bold and colour together, so one reset ends any of the pairs above.
constexpr std::string_view reset_colour = "\x1b[0m";

} // namespace

// Like the overrides below, sets its colour, lets the base class write the token and resets, so
// that no colour runs on into what follows.
void coloring_xml_ostream::write_tag_open() {
    put(tag_colour);
    xml_ostream::write_tag_open();
    put(reset_colour);
}

void coloring_xml_ostream::write_tag_name(std::string_view name) {
    put(tag_colour);
    xml_ostream::write_tag_name(name);
    put(reset_colour);
}

void coloring_xml_ostream::write_tag_close() {
    put(tag_colour);
    xml_ostream::write_tag_close();
    put(reset_colour);
}

void coloring_xml_ostream::write_end_tag(std::string_view name) {
    put(tag_colour);
    xml_ostream::write_end_tag(name);
    put(reset_colour);
}

void coloring_xml_ostream::write_empty_tag_close() {
    put(tag_colour);
    xml_ostream::write_empty_tag_close();
    put(reset_colour);
}

void coloring_xml_ostream::write_attribute_name(std::string_view name) {
    put(name_colour);
    xml_ostream::write_attribute_name(name);
    put(reset_colour);
}

// Quotes share the value's colour, so that a quoted value reads as one piece.
void coloring_xml_ostream::write_quote() {
    put(value_colour);
    xml_ostream::write_quote();
    put(reset_colour);
}

void coloring_xml_ostream::write_attribute_value(std::string_view text) {
    put(value_colour);
    xml_ostream::write_attribute_value(text);
    put(reset_colour);
}

// ---------------------------------------------------------------- writers

namespace {

// A writer over a stream object of its own.
template <class Writer, class Stream>
class xml_stream_consumer : public holding_xml_writer {
public:
    xml_stream_consumer() : writer_(&stream_) {}

    // Holding is stopped before the target changes, so a writer that held output for an earlier
    // target does not go on holding for this one.
    void set_ostream(std::ostream* out) override {
        stream_.stop_holding();
        writer_.set_ostream(out);
    }
    // Holding must start after set_ostream, which turns it off. A null target only detaches the
    // writer.
    void hold_into(std::ostream* out) override {
        set_ostream(out);
        if (out) stream_.hold_output();
    }
    void release_held() override { stream_.release_held(); }
    void start_document() override { writer_.start_document(); }
    void end_document() override { writer_.end_document(); }
    void start_element(std::string const& name) override { writer_.start_element(name); }
    void end_element(std::string const& name) override { writer_.end_element(name); }
    void add_attribute(std::string const& name, std::string const& value) override {
        writer_.add_attribute(name, value);
    }
    void start_body() override { writer_.start_body(); }
    void characters(std::string const& text) override { writer_.characters(text); }
    void inspect_attribute(std::string const& name, std::string const& value) override {
        writer_.inspect_attribute(name, value);
    }
    void inspect_child_element(std::string const& name) override { writer_.inspect_child_element(name); }
    void inspect_child_characters(std::string const& text) override { writer_.inspect_child_characters(text); }

private:
    // Declared before writer_, which keeps its address: members are built in this order and
    // destroyed in reverse, so the stream is there for the writer's whole life.
    Stream stream_;
    Writer writer_;
};

} // namespace

std::shared_ptr<kerrow::xml::xml_stream_tree_consumer> make_xml_writer(bool pretty, bool colours) {
    using kerrow::xml::compact_xml_writer;
    using kerrow::xml::pretty_xml_writer;
    using kerrow::xml::xml_ostream;
    // Colours decide first, so they bring the pretty layout even when pretty is false; the compact
    // writer needs both flags false.
    if (colours) return std::make_shared<xml_stream_consumer<pretty_xml_writer, coloring_xml_ostream>>();
    if (pretty) return std::make_shared<xml_stream_consumer<pretty_xml_writer, xml_ostream>>();
    return std::make_shared<xml_stream_consumer<compact_xml_writer, xml_ostream>>();
}

// ---------------------------------------------------------------- lines

line_xmltree_producer::~line_xmltree_producer() = default;

// Text children are announced before the attributes, so the consumer knows of them ahead of the
// body. The count spares elements without text a second pass over their children, and is_parent
// must be checked before the cast, which checks nothing itself.
void line_xmltree_producer::traverse_element(trevo::const_node_data_ptr const& n) {
    std::string const& tag = n->tag_or_text();
    consumer->start_element(tag);
    auto const& children = n->get_children();
    // Empty texts are not counted, and announcing them changes nothing.
    if (n->is_parent() && static_cast<trevo::parent_data const&>(*n).count_child_kinds().text_runs > 0)
        for (auto const& c : children)
            if (!c->can_have_children()) consumer->inspect_child_characters(c->tag_or_text());
    traverse_attributes(n);
    consumer->start_body();
    for (auto const& c : children) {
        // A text_slice of 0 turns slicing off, and a text of exactly text_slice bytes still goes
        // out whole.
        if (text_slice > 0 && c && !c->can_have_children() && c->tag_or_text().size() > text_slice)
            slice_text(c->tag_or_text());
        else
            traverse_node(c);
    }
    consumer->end_element(tag);
    // Runs after the end tag, so nested elements report before the one that holds them.
    if (after_element) after_element();
}

// Needs text_slice above 0, or the loop would not advance; the caller checks this. With text_slice
// 4, "abcéd" has é in bytes 3 and 4, so the cut moves from 4 to 5 and the slices are "abcé" and
// "d". A slice can therefore be slightly longer than text_slice.
void line_xmltree_producer::slice_text(std::string const& text) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(text.size(), at + text_slice);
        // A UTF-8 continuation byte stays with its character.
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        slice_.assign(text, at, end - at);
        consumer->characters(slice_);
        at = end;
        // Called between slices only; the last one is followed by the rest of the element instead.
        if (at < text.size() && after_slice) after_slice();
    }
}

void line_xmltree_producer::traverse_attributes(trevo::const_node_data_ptr const& n) {
    static std::string const entry_name_attribute = "name";
    // A pass of its own, so that the consumer has seen all stored attributes before the first is
    // added.
    for (auto const& [name, value] : n->attribute_range()) consumer->inspect_attribute(name, value);
    for (auto const& [name, value] : n->attribute_range()) consumer->add_attribute(name, value);
    // An entry "p1" with the tag "port" gets name="p1" after its stored attributes; equal names
    // add nothing.
    if (n->get_entry_name() != n->tag_or_text()) consumer->add_attribute(entry_name_attribute, n->get_entry_name());
}

// ---------------------------------------------------------------- depth

depth_limited_xmltree_producer::~depth_limited_xmltree_producer() = default;

void depth_limited_xmltree_producer::traverse(kerrow::xml::tree_consumer* c, trevo::const_node_data_ptr const& n) {
    // Set again for each traversal, so that the producer can be reused.
    remaining_ = max_depth_;
    line_xmltree_producer::traverse(c, n);
}

std::string depth_limited_xmltree_producer::children_summary(trevo::node_data const& element) {
    if (!element.is_parent()) return {};
    // A run of text between two elements counts once, however many nodes
    // it is made of; a large element keeps these counts.
    auto const kinds = static_cast<trevo::parent_data const&>(element).count_child_kinds();
    // An empty summary tells traverse_element to write no content. Two elements with two adjacent
    // texts between them give "2 element, 1 text".
    if (kinds.elements == 0 && kinds.text_runs == 0) return {};
    return std::to_string(kinds.elements) + " element, " + std::to_string(kinds.text_runs) + " text";
}

// With a limit of 1 the root is written in full and its child elements as summaries; with 0 the
// root itself is a summary. A negative count only moves further from 0, so it sets no limit.
void depth_limited_xmltree_producer::traverse_element(trevo::const_node_data_ptr const& n) {
    if (remaining_ != 0) {
        --remaining_;
        // Gives the level back on return and on an exception alike, so that siblings start with
        // the same count.
        struct restore {
            int& r;
            ~restore() { ++r; }
        } guard{remaining_};
        line_xmltree_producer::traverse_element(n);
        return;
    }
    std::string const& tag = n->tag_or_text();
    std::string const summary = children_summary(*n);
    consumer->start_element(tag);
    // Announced and later written like real text, so the consumer treats the summary as the
    // element's only content.
    if (!summary.empty()) consumer->inspect_child_characters(summary);
    traverse_attributes(n);
    consumer->start_body();
    if (!summary.empty()) consumer->characters(summary);
    consumer->end_element(tag);
    if (after_element) after_element();
}

} // namespace tollary::plugin::parlex
