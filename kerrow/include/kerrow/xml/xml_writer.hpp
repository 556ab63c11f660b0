#pragma once

#include "kerrow/xml/tree_consumer.hpp"
#include "kerrow/xml/xml_ostream.hpp"

#include <iosfwd>
#include <string>
#include <unordered_set>
#include <vector>

namespace kerrow::xml {

class xml_ostream_base;

// A consumer that writes the events as text through an xml_ostream.
class xml_stream_tree_consumer : public virtual tree_consumer {
public:
    // Points the underlying xml_ostream at another character stream.
    virtual void set_ostream(std::ostream* out) = 0;
};

// Formats events as well-formed XML onto an xml_ostream (not owned), with
// no XML declaration. Names that are not XML names are written escaped
// (kerrow::xml_escape_non_valid_element_characters_with_special_words);
// texts are escaped by the stream. An element without content is written
// "<name/>". A repeated attribute name within one start tag keeps the
// first value; end tags use the names of the open elements, so the output
// stays balanced whatever name end_element carries.
class xml_writer : public xml_stream_tree_consumer {
public:
    void set_ostream(std::ostream* out) override;

    void start_document() override;
    void end_document() override;
    void start_element(std::string const& name) override;
    void end_element(std::string const& name) override;
    void add_attribute(std::string const& name, std::string const& value) override;
    void start_body() override;
    void characters(std::string const& text) override;
    void inspect_attribute(std::string const& name, std::string const& value) override;
    void inspect_child_element(std::string const& name) override;
    void inspect_child_characters(std::string const& text) override;

protected:
    xml_writer(xml_ostream_base* out, bool indent);

private:
    struct open_element {
        std::string name;
        bool has_element_children = false;
        bool mixed = false;
    };
    void indent_line(std::size_t depth);
    bool first_attribute_of_tag(std::string const& name);

    xml_ostream_base* out_;
    bool indent_;
    bool tag_open_ = false;
    std::vector<open_element> open_;
    // Names of the open start tag's attributes: the first tag_attribute_count_.
    std::vector<std::string> tag_attributes_;
    std::size_t tag_attribute_count_ = 0;
    std::unordered_set<std::string> many_tag_attributes_;
    std::string const& xml_name(std::string const& name);

    std::string name_scratch_;
    detail::valid_name_memo<4> valid_names_;
};

// No whitespace between markup.
class compact_xml_writer : public xml_writer {
public:
    explicit compact_xml_writer(xml_ostream_base* out) : xml_writer(out, false) {}
    explicit compact_xml_writer(xml_ostream_base& out) : xml_writer(&out, false) {}
};

// One element a line, children indented by two blanks, a line break after
// each top-level element. Inside an element that holds text (announced by
// inspect_child_characters, or written so far) nothing is added, so text
// reads back unchanged; indentation stops growing after 40 levels.
class pretty_xml_writer : public xml_writer {
public:
    explicit pretty_xml_writer(xml_ostream_base* out) : xml_writer(out, true) {}
    explicit pretty_xml_writer(xml_ostream_base& out) : xml_writer(&out, true) {}
};

} // namespace kerrow::xml
