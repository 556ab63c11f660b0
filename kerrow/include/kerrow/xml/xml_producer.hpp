#pragma once

#include "kerrow/core/buffer_range.hpp"
#include "kerrow/xml/tree_consumer.hpp"
#include "kerrow/xml/tree_producer.hpp"

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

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

// One attribute of a start tag as the parser gives it to an xml_parse_sink.
struct parsed_attribute {
    std::string_view name;
    std::string_view value;
};

// A receiver of the parse itself, for a reader that builds its structure
// straight from it: one call per start tag with all its attributes, one per
// end tag and one per run of character data, instead of the event stream
// of a tree_consumer. The framing, the limits and the failures are those
// of the events below. Every string given is valid during the call only.
class xml_parse_sink {
public:
    virtual ~xml_parse_sink();
    virtual void start_document() = 0;
    // `attributes` in document order.
    virtual void start_element(std::string_view name, std::span<parsed_attribute const> attributes) = 0;
    // Ends the innermost open element.
    virtual void end_element() = 0;
    // Adjacent character data as one run, never empty, given at the next
    // tag or at the end as the characters event below would be.
    virtual void characters(std::string_view text) = 0;
    virtual void end_document() = 0;
    // True: runs of only blanks (space, tab, CR, LF) may be left out; the
    // parse thread of a pipeline leaves them out.
    virtual bool drops_blank_text() const noexcept { return false; }
};

// How parse(std::istream&) reads for a sink, and when it runs the parser on
// a second thread (see set_pipeline). Internal figures: tests make them
// small to send small inputs through the second thread.
struct pipeline_settings {
    // Inputs of more bytes than this are parsed on the second thread.
    std::size_t threshold = 64 * 1024;
    // The bytes of one read from the stream (the same as without pipeline).
    std::size_t chunk_size = 64 * 1024;
    // Blocks of parsed records the calling thread may have waiting, and the
    // bytes after which a block is handed over (a record may be longer).
    std::size_t blocks_ahead = 8;
    std::size_t block_bytes = 64 * 1024;
    // The first block is handed over after this many bytes (at most
    // block_bytes), each next one after twice as many as the one before, up
    // to block_bytes: the calling thread starts building soon after the
    // parse does, and hand-overs stay few.
    std::size_t first_block_bytes = 4 * 1024;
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

    // With a sink: parse(std::istream&) of an input above the threshold
    // reads and parses the rest of the stream on a second thread while the
    // calling thread gives the parse to the sink, so that reading takes
    // about as long as the slower of the two instead of both. The sink and
    // everything it reaches stay on the calling thread, which leaves the
    // stream's buffer to the second thread meanwhile; the sink hears the
    // same calls in the same order, and the failures (the sink's, the
    // parser's, the stream's) come in the same order as without it. The
    // second thread is stopped (after a read under way) and joined before
    // parse returns or throws.
    // Smaller inputs, a target instead of a sink, and the incremental form
    // parse on the calling thread alone.
    void set_pipeline(std::optional<pipeline_settings> settings);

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
