#pragma once

#include <streambuf>
#include <string>

#include "plexogateway/message.hpp"
#include "plexogateway/parsercallback.hpp"
#include "plexogateway/properties.hpp"

namespace plexogateway {

// A parser of a connection's byte stream, made by a parser library's
// `create_parser` export. One thread at a time uses an instance.
class parser_base {
public:
    virtual ~parser_base() = default;
    // Every complete message goes to the callback, which the parser does not own.
    virtual void set_callback(parsercallback* callback) = 0;
    // Reads what the buffer holds and reports complete messages; false at
    // the end of input or on a parse error. A parser that drops a message
    // it cannot read reports it (message_refused) and reads on.
    virtual bool feed(std::streambuf& input) = 0;
    // Parses one complete text; true when it was accepted without error.
    virtual bool parse(std::string const& text) = 0;
    virtual std::string get_message_text() const = 0;
    virtual std::string get_error() const = 0;
    // "UTF-16" for big-endian UTF-16 traffic, else UTF-8 is meant.
    virtual std::string get_encoding() const = 0;
    // The protocol's error answer to a message (its extracts, as parsed or
    // as far as a dropped one was read) that could not be served, for the
    // connection it came on; null where the protocol has none.
    virtual message_ptr error_answer(extractlist_interface const& /*of*/, std::string const& /*reason*/) const {
        return {};
    }
};

} // namespace plexogateway

// The export of a parser library: a new parser that the caller owns. The
// properties stay owned by the parser manager and outlive the parser.
extern "C" {
using create_parser_function = plexogateway::parser_base* (*)(plexogateway::properties_interface* properties);
}
