#pragma once

#include "kerrow/core/buffer_range.hpp"
#include "kerrow/xml/tree_consumer.hpp"
#include "kerrow/xml/tree_producer.hpp"

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>

namespace kerrow::xml {

// XML that is not well-formed, or that cannot be read safely (external
// entities, entity expansion past the amplification limits).
class parse_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Elements may nest this deep and no deeper. Consumers and producers of the
// tree walk nested content recursively, and the tree releases it
// recursively, so an unbounded depth from outside input would overflow the
// stack; deeper input fails the parse with parse_error instead.
inline constexpr std::size_t max_nesting_depth = 1024;

// A receiver of the parse itself, for a reader that builds its structure
// straight from it: one call per start tag with all its attributes, one per
// end tag and one per run of character data, instead of the event stream
// of a tree_consumer. The framing, the limits and the failures are those
// of the events below.
class xml_parse_sink {
public:
    virtual ~xml_parse_sink();
    virtual void start_document() = 0;
    // `attributes`: name, value, name, value, ..., null, in document order
    // (the parser's array; valid during the call only).
    virtual void start_element(char const* name, char const* const* attributes) = 0;
    virtual void end_element(char const* name) = 0;
    // Adjacent character data as one run, never empty, given at the next
    // tag or at the end as the characters event below would be. The sink
    // may take the string's contents; it is cleared afterwards.
    virtual void characters(std::string& text) = 0;
    virtual void end_document() = 0;
};

// Parses XML text into events for its target (Expat underneath).
//
// Events: start_document when a parse starts; per element start_element,
// inspect_attribute and then add_attribute for each attribute in document
// order (the strings passed stay alive and unchanged until start_body),
// start_body, the content, end_element; end_document when the parse
// has ended well. Adjacent character data (across chunk boundaries,
// entity and character references, CDATA sections and comments) reaches
// the target as one characters event. Comments, processing instructions
// and the document type declaration give no events.
//
// External entities and external DTD subsets are never loaded: a reference
// that would need one fails the parse, as does entity expansion beyond
// Expat's amplification limits. Elements nested deeper than
// max_nesting_depth fail the parse as well. Failures are parse_error; an exception
// thrown by the target leaves parse or parse_chunk unchanged. After any
// failure the parse is over and start_parse begins a new one.
class xml_producer : public tree_producer {
public:
    explicit xml_producer(tree_consumer* target = nullptr);
    ~xml_producer() override;
    xml_producer(xml_producer const&) = delete;
    xml_producer& operator=(xml_producer const&) = delete;

    // Parses for `sink` instead of a target: the same parse, the same
    // failures, given through xml_parse_sink.
    explicit xml_producer(xml_parse_sink* sink);

    // Setting a target drops the sink, and the other way round.
    void set_target(tree_consumer* target) noexcept;
    tree_consumer* target() const noexcept;
    void set_sink(xml_parse_sink* sink) noexcept;
    xml_parse_sink* sink() const noexcept;

    // The whole stream, to its end, as one document.
    void parse(std::istream& in);

    // Incremental form: the chunks may be cut anywhere, even inside a
    // UTF-8 sequence.
    void start_parse();
    void parse_chunk(buffer_range bytes);
    void parse_chunk(char const* bytes, std::size_t count) { parse_chunk(buffer_range(bytes, count)); }
    void end_parse();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

} // namespace kerrow::xml
