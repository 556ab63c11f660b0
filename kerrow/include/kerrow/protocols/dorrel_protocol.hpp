#pragma once

#include <string>

#include "kerrow/protocols/field_decoder.hpp"
#include "kerrow/protocols/message_parser_interface.hpp"
#include "kerrow/protocols/protocol.hpp"

namespace kerrow {

// A line protocol of fields (see framing.hpp) over a transport. Each line's
// fields go to the installed message parser. A protocol that is also a
// message_consumer and installs no parser gets a plain message_accumulator
// feeding itself.
class dorrel_protocol : public protocol {
public:
    explicit dorrel_protocol(message_parser_ptr parser = message_parser_ptr(), framing_limits limits = {});
    ~dorrel_protocol() override;

    // Takes effect from the next line on.
    void install_message_parser(message_parser_ptr parser);

    void input_closed() override;

protected:
    void data_received() override;

    // Bad framing on input, a message a parser refused, or a line cut by the
    // connection closing. The line is dropped and parsing goes on with the
    // next one. This default logs the reason and closes the connection; a
    // protocol with an error reply may answer instead.
    virtual void message_framing_failed(std::string const& reason);

private:
    void log_failure(int level, std::string const& text);

    field_decoder decoder_;
    bool default_parser_checked_ = false;
};

} // namespace kerrow
