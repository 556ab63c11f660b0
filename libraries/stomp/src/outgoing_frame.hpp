#pragma once

// What a session's writer sends: a frame of the session's own (CONNECTED,
// RECEIPT, ERROR, a user's frame), or a MESSAGE whose wire text it shares
// with every session the message goes to. A MESSAGE differs between
// sessions only in its "subscription" and "message-id" lines, so the text
// before them (command, the given headers, "destination") and after them
// (content-length, blank line, body, NUL) is encoded once per message.

#include "stomp/stomp_frame.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tollary::plugin::stomp {

struct shared_message_text {
    std::string head;
    std::string tail;
};

// The parts of a MESSAGE for `destination` with `headers` (plain text) and
// `body`, as operator<< writes such a frame.
std::shared_ptr<shared_message_text const> encode_shared_message(std::string const& destination,
                                                                 header_list const& headers,
                                                                 std::string const& body);

class outgoing_frame {
public:
    outgoing_frame(stomp_frame frame); // NOLINT(google-explicit-constructor): a frame is sent as it is
    outgoing_frame(std::shared_ptr<shared_message_text const> shared, std::string const& subscription,
                   std::uint64_t message_id);

    stomp_command command() const noexcept;
    // Appends the octets to send to `out`.
    void append_to(std::string& out) const;
    // The wire text, for trace lines.
    std::string wire_text() const;

private:
    std::optional<stomp_frame> frame_;
    std::shared_ptr<shared_message_text const> shared_;
    // A MESSAGE's own lines, written out only when the frame is sent.
    std::string subscription_;
    std::uint64_t message_id_ = 0;
};

} // namespace tollary::plugin::stomp
