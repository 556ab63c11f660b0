#pragma once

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

// The XML writer of a connection: compact (neither flag), pretty, or pretty
// and coloured (the colour flag alone counts as both). It owns its
// xml_ostream; set_ostream points it at the stream to write to.
std::shared_ptr<kerrow::xml::xml_stream_tree_consumer> make_xml_writer(bool pretty, bool colours);

// Writes a snapshot down to a depth: the elements `max_depth` levels below
// the root (the root itself at depth 0) are written with their attributes
// and, as their only content, a summary of their children, "E element, T
// text", where T counts the runs of non-empty text; an element without
// such children gets no content.
class depth_limited_xmltree_producer : public trevo::xmltree_producer {
public:
    explicit depth_limited_xmltree_producer(int max_depth) : max_depth_(max_depth) {}
    ~depth_limited_xmltree_producer() override;

    using trevo::xmltree_producer::traverse;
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
