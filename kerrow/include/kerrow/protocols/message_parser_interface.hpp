#pragma once

#include <cstddef>
#include <memory>

namespace kerrow {

// Receives one message of the line protocol field by field, as the framing
// cuts it. A field may arrive in several chunks.
class message_parser_interface {
public:
    virtual ~message_parser_interface();
    // One more chunk of the current field.
    virtual void field_bytes_received(char const* bytes, std::size_t count) = 0;
    // The current field is complete. Returns the parser for the fields that
    // follow in this message; an empty pointer keeps this one.
    virtual std::shared_ptr<message_parser_interface> field_ended() = 0;
    // The last field of the message is complete.
    virtual void last_field_ended() = 0;
};

} // namespace kerrow
