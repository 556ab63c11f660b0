#pragma once

#include <cstddef>
#include <memory>

namespace kerrow {

// Receives one line field by field, as the line protocol frames it:
// field_bytes_received one or more times per field (not at all for an empty
// field), field_ended after every field that another field follows, and
// last_field_ended after the last field of the line. A line without fields is
// not delivered.
class message_parser_interface {
public:
    virtual ~message_parser_interface();

    virtual void field_bytes_received(char const* bytes, std::size_t count) = 0;
    // A counted chunk of `count` bytes of the current field begins (its
    // bytes follow through field_bytes_received): room may be made for it
    // at once instead of growing by doubling through a long text.
    virtual void chunk_announced(std::size_t count);
    // The parser that takes the following fields of this line; empty keeps
    // this one. The next line goes to the installed parser again.
    virtual std::shared_ptr<message_parser_interface> field_ended() = 0;
    virtual void last_field_ended() = 0;
    // The line was given up (bad framing, a parser refused it, or the
    // connection closed inside it): forget what was collected of it. Called
    // on every parser that took part in the line.
    virtual void message_aborted();
};

using message_parser_ptr = std::shared_ptr<message_parser_interface>;

} // namespace kerrow
