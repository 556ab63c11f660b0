#pragma once

// What a session's writer sends: a frame of the session's own (CONNECTED,
// RECEIPT, ERROR, a user's frame), or a MESSAGE whose wire text it shares
// with every session the message goes to. A MESSAGE differs between
// sessions only in its "subscription" and "message-id" lines, so the text
// before them (command, the given headers, "destination") and after them
// (content-length, blank line, body, NUL) is encoded once per message.

#include "stomp/stomp_frame.hpp"

#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// Octets written from where they are, after the first `after` octets of
// the copied text.
struct shared_piece {
    std::size_t after;
    boost::asio::const_buffer octets;
};

// The buffers of one write: the copied text with the shared pieces in
// their places.
void gather(std::string const& copied, std::vector<shared_piece> const& shared,
            std::vector<boost::asio::const_buffer>& buffers);

class outgoing_frame {
public:
    outgoing_frame(stomp_frame frame); // NOLINT(google-explicit-constructor): a frame is sent as it is
    outgoing_frame(std::shared_ptr<shared_message_text const> shared, std::string const& subscription,
                   std::uint64_t message_id);

    stomp_command command() const noexcept;
    // Appends the octets to send to `out`; a shared part too large to copy
    // cheaply goes to `shared` instead, behind what `out` then holds.
    void append_to(std::string& out, std::vector<shared_piece>& shared) const;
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
