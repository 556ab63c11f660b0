#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kerrow {

// Wire framing of the plain-text line protocols.
//
// A line is fields separated by blanks and ended by CR LF (a lone LF is
// accepted on input). A field is bare when it is non-empty and every byte is
// in 0x21-0x7E other than '{' and '}'; any other field is counted: "{N}"
// followed by exactly N bytes ("{0}" is the empty field). Counted chunks that
// follow each other without a blank form one field.
struct framing_limits {
    // Bytes of one line outside counted chunks: bare field bytes, blanks and
    // "{N}" headers. Bounds what a peer can make us hold without counts.
    std::size_t max_line = 1024 * 1024;
    // Largest N of one "{N}" chunk. Chunks are streamed to the parser as they
    // arrive, so this only rejects counts that are plainly garbage.
    std::size_t max_count = 64 * 1024 * 1024;
};

// Bad framing on input, or a parser refusing what it was given (for example
// a message over its size limit). The connection's protocol decides whether
// to answer or to close.
class framing_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True when `field` cannot be sent bare.
bool field_needs_count(std::string_view field) noexcept;

// Appends the wire form of one field (bare or "{N}bytes") to `out`.
void encode_field(std::string& out, std::string_view field);

// Appends one "{N}bytes" chunk to `out`, whatever the bytes.
void encode_chunk(std::string& out, std::string_view bytes);

} // namespace kerrow
