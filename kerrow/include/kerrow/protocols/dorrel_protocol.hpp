#pragma once

#include <memory>
#include <string>

#include "kerrow/protocols/field_decoder.hpp"
#include "kerrow/protocols/message_parser_interface.hpp"
#include "kerrow/protocols/protocol.hpp"

namespace kerrow {

// A line protocol of fields (see framing.hpp) over a transport. Each line's
// fields go to the installed message parser. A protocol that is also a
// message_consumer and installs no parser gets a plain message_accumulator
// feeding itself.
//
// Whatever a line's handling throws (its parsers, the consumer, the
// command behind them) ends that line only: it is logged once at level
// 20, the protocol answers it (message_failed) where its id, the line's
// first field, was read whole, and the next line is read.
class dorrel_protocol : public protocol {
public:
    // The longest id kept for the error answer of a line that fails; a
    // longer first field leaves its line unanswered (logged only).
    static constexpr std::size_t max_answered_id = 1024;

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

    // The handling of the line whose id is `id` (not empty) failed with
    // `text` (what was thrown; "unknown exception" for what is no
    // std::exception), after it was logged. A protocol with an error reply
    // answers it here, in its turn among the lines it answers; this default
    // answers nothing.
    virtual void message_failed(std::string const& id, std::string const& text);

private:
    struct line_id;
    class id_keeper;

    void log_failure(int level, std::string const& text);
    // A line's handling threw `text`: logged, then answered where its id
    // was read.
    void line_failed(std::string const& what, std::string const& text);

    field_decoder decoder_;
    std::shared_ptr<line_id> id_;
    bool default_parser_checked_ = false;
};

} // namespace kerrow
