#pragma once

#include "kerrow/core/buffer_range.hpp"
#include "kerrow/xml/tree_consumer.hpp"
#include "kerrow/xml/tree_producer.hpp"

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <stdexcept>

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

    void set_target(tree_consumer* target) noexcept;
    tree_consumer* target() const noexcept;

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
