#pragma once

#include <streambuf>
#include <string>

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
    // the end of input or on a parse error.
    virtual bool feed(std::streambuf& input) = 0;
    // Parses one complete text; true when it was accepted without error.
    virtual bool parse(std::string const& text) = 0;
    virtual std::string get_message_text() const = 0;
    virtual std::string get_error() const = 0;
    // "UTF-16" for big-endian UTF-16 traffic, else UTF-8 is meant.
    virtual std::string get_encoding() const = 0;
};

} // namespace plexogateway

// The export of a parser library: a new parser that the caller owns. The
// properties stay owned by the parser manager and outlive the parser.
extern "C" {
using create_parser_function = plexogateway::parser_base* (*)(plexogateway::properties_interface* properties);
}
