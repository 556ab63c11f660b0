#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kerrow/protocols/message_consumer.hpp"
#include "kerrow/protocols/message_parser_interface.hpp"

namespace kerrow {

// Collects each field of a line as text and hands the list to the consumer
// at the end of the line. Subclasses may override field_ended to hand the
// rest of a line to another parser.
class message_accumulator : public message_parser_interface {
public:
    // Bytes one message may collect before it is refused with a framing_error.
    static constexpr std::size_t default_max_message = 64 * 1024 * 1024;

    // `consumer` may be null (messages are dropped) and must outlive this.
    explicit message_accumulator(message_consumer* consumer, std::size_t max_message = default_max_message);

    void field_bytes_received(char const* bytes, std::size_t count) override;
    void chunk_announced(std::size_t count) override;
    std::shared_ptr<message_parser_interface> field_ended() override;
    void last_field_ended() override;
    void message_aborted() override;

protected:
    message_consumer* consumer;
    std::vector<std::string> fields; // the fields of this line that have ended
    std::string current_field;       // the field being received

private:
    std::size_t max_message_;
    std::size_t received_ = 0; // bytes collected for this line
};

} // namespace kerrow
