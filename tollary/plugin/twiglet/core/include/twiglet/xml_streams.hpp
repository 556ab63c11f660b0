#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "kerrow/xml/xml_ostream.hpp"
#include "kerrow/xml/xml_writer.hpp"
#include "trevo/node_data.hpp"
#include "trevo/xml/tree_producer.hpp"

namespace tollary::plugin::parlex {

// xml_ostream whose markup is coloured with ANSI sequences for a terminal:
// tags bold cyan, attribute names bold green, quotes and attribute values
// bold red, each piece followed by a reset. Blanks, "=", content and raw
// text are written plain.
class coloring_xml_ostream : public kerrow::xml::xml_ostream {
public:
    using xml_ostream::xml_ostream;

    void write_tag_open() override;
    void write_tag_name(std::string_view name) override;
    void write_tag_close() override;
    void write_end_tag(std::string_view name) override;
    void write_empty_tag_close() override;
    void write_attribute_name(std::string_view name) override;
    void write_quote() override;
    void write_attribute_value(std::string_view text) override;
};

// An XML writer that can hold its output: while it writes a line into a
// stream of the line's own, the pieces of markup collect in blocks
// (kerrow::xml::xml_ostream::hold_output) and reach the stream when a
// block is full, at release_held, and at the next set_ostream or
// hold_into. set_ostream writes each piece through, as before.
class holding_xml_writer : public kerrow::xml::xml_stream_tree_consumer {
public:
    // Points the writer at `out`, holding when `out` allows it.
    virtual void hold_into(std::ostream* out) = 0;
    virtual void release_held() = 0;
};

// The XML writer of a connection: compact (neither flag), pretty, or pretty
// and coloured (the colour flag alone counts as both). It owns its
// xml_ostream; set_ostream points it at the stream to write to. It is a
// holding_xml_writer.
std::shared_ptr<kerrow::xml::xml_stream_tree_consumer> make_xml_writer(bool pretty, bool colours);

// Walks a snapshot for a line: the events of trevo::xmltree_producer that
// the line's encoding filter and writer act on, the same bytes at the end.
// Child elements are not announced (neither acts on that, and the filter
// would hold every announcement of an element of a million children until
// its start tag is written); an element's texts are announced only when
// it holds non-empty text (a large element knows without a look at its
// children); every string of a start tag lasts until its body, so the
// encoding filter may borrow them (borrow_tag_events). When after_element
// is set, it is called after each element has ended. With text_slice set,
// a longer text goes to the consumer in slices of about that many bytes,
// each cut before a character's first byte, and after_slice (when set) is
// called between two: the writer escapes a representable text a character
// at a time and the encoding filter gathers a text it encodes, so the
// bytes are those of the whole text in one call.
class line_xmltree_producer : public trevo::xmltree_producer {
public:
    ~line_xmltree_producer() override;

    std::function<void()> after_element;
    std::size_t text_slice = 0;
    std::function<void()> after_slice;

protected:
    void traverse_element(trevo::const_node_data_ptr const& n) override;
    void traverse_attributes(trevo::const_node_data_ptr const& n) override;

private:
    void slice_text(std::string const& text);
    std::string slice_;
};

// Writes a snapshot down to a depth: the elements `max_depth` levels below
// the root (the root itself at depth 0) are written with their attributes
// and, as their only content, a summary of their children, "E element, T
// text", where T counts the runs of non-empty text; an element without
// such children gets no content.
class depth_limited_xmltree_producer : public line_xmltree_producer {
public:
    explicit depth_limited_xmltree_producer(int max_depth) : max_depth_(max_depth) {}
    ~depth_limited_xmltree_producer() override;

    using line_xmltree_producer::traverse;
    void traverse(kerrow::xml::tree_consumer* consumer, trevo::const_node_data_ptr const& n) override;

    // The summary of an element's children ("" when it has none to count).
    static std::string children_summary(trevo::node_data const& element);

protected:
    void traverse_element(trevo::const_node_data_ptr const& n) override;

private:
    int max_depth_;
    int remaining_ = -1;
};

} // namespace tollary::plugin::parlex
