#include "kerrow/protocols/message_accumulator.hpp"

#include "kerrow/protocols/framing.hpp"

namespace kerrow {

message_parser_interface::~message_parser_interface() = default;
void message_parser_interface::message_aborted() {}
void message_parser_interface::chunk_announced(std::size_t) {}
message_consumer::~message_consumer() = default;

message_accumulator::message_accumulator(message_consumer* c, std::size_t max_message)
    : consumer(c), max_message_(max_message) {}

void message_accumulator::field_bytes_received(char const* bytes, std::size_t count) {
    // Nothing held: a new line began (or a subclass let go of what it had),
    // even when a subclass ended the last line without this class.
    if (fields.empty() && current_field.empty()) received_ = 0;
    if (count > max_message_ - received_)
        throw framing_error("message longer than " + std::to_string(max_message_) + " bytes");
    received_ += count;
    current_field.append(bytes, count);
}

void message_accumulator::chunk_announced(std::size_t count) {
    if (fields.empty() && current_field.empty()) received_ = 0;
    // Room only for what the limit lets come (more is refused as it comes).
    if (count > max_message_ - received_) return;
    current_field.reserve(current_field.size() + count);
}

std::shared_ptr<message_parser_interface> message_accumulator::field_ended() {
    fields.push_back(std::move(current_field));
    current_field.clear();
    return {};
}

void message_accumulator::last_field_ended() {
    fields.push_back(std::move(current_field));
    current_field.clear();
    // Leave the accumulator empty for the next line even when the consumer
    // throws.
    struct reset {
        message_accumulator& self;
        ~reset() {
            self.fields.clear();
            self.current_field.clear();
            self.received_ = 0;
        }
    } guard{*this};
    if (consumer) consumer->message_taken(std::move(fields));
}

void message_accumulator::message_aborted() {
    fields.clear();
    current_field.clear();
    received_ = 0;
}

} // namespace kerrow
