/*
 * Turns queued frames into the octets a connection sends. A MESSAGE for many subscribers is
 * encoded once, as a head and a tail, and each outgoing frame puts its own subscription and
 * message-id lines between the two. append_to collects frames in one string and lists large tails
 * apart; gather then lays both out as a buffer sequence in wire order.
 */
#include "outgoing_frame.hpp"

#include <charconv>
#include <limits>
#include <sstream>
#include <string_view>

namespace tollary::plugin::stomp {

namespace {

// Escapes nothing: callers pass text that is already encoded or needs no escaping.
void add_line(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += ':';
    out += value;
    out += '\n';
}

} // namespace

std::shared_ptr<shared_message_text const> encode_shared_message(std::string const& destination,
                                                                 header_list const& headers,
                                                                 std::string const& body) {
    auto text = std::make_shared<shared_message_text>();
    text->head = "MESSAGE\n";
    bool has_length = false;
    for (auto const& [name, value] : headers) {
        if (name == "content-length")
            has_length = true;
        add_line(text->head, encode_header_text(name), encode_header_text(value));
    }
    add_line(text->head, "destination", encode_header_text(destination));
    // A body may hold NULs, so its length is announced unless the caller's headers already do so.
    // The line sits in the tail because the blank line that ends the headers must follow the
    // session's own lines.
    if (!has_length && !body.empty())
        add_line(text->tail, "content-length", std::to_string(body.size()));
    text->tail.reserve(text->tail.size() + body.size() + 2);
    text->tail += '\n';
    text->tail += body;
    text->tail += '\0';
    return text;
}

outgoing_frame::outgoing_frame(stomp_frame frame) : frame_(std::move(frame)) {}

outgoing_frame::outgoing_frame(std::shared_ptr<shared_message_text const> shared, std::string const& subscription,
                               std::uint64_t message_id)
    : shared_(std::move(shared)), subscription_(encode_header_text(subscription)), message_id_(message_id) {}

stomp_command outgoing_frame::command() const noexcept {
    return frame_ ? frame_->command() : stomp_command::MESSAGE;
}

namespace {

// Shared text up to this size is copied into the session's buffer (one
// send for many frames); a larger one is written from where it is.
constexpr std::size_t copied_tail_limit = 16 * 1024;

} // namespace

// Offsets in `shared` must ascend. With 100 copied octets and a piece after 60, the result is
// octets 0-59, the piece, then 60-99. The buffers point into `copied`, which must stay unchanged
// until they are written.
void gather(std::string const& copied, std::vector<shared_piece> const& shared,
            std::vector<boost::asio::const_buffer>& buffers) {
    std::size_t from = 0;
    for (auto const& piece : shared) {
        if (piece.after > from)
            buffers.emplace_back(copied.data() + from, piece.after - from);
        buffers.push_back(piece.octets);
        from = piece.after;
    }
    if (copied.size() > from)
        buffers.emplace_back(copied.data() + from, copied.size() - from);
}

void outgoing_frame::append_to(std::string& out, std::vector<shared_piece>& shared) const {
    if (frame_) {
        out += wire_text();
        return;
    }
    out += shared_->head;
    add_line(out, "subscription", subscription_);
    // digits10 is 19, so this holds the 20 digits of the largest id.
    char digits[std::numeric_limits<std::uint64_t>::digits10 + 1];
    auto const end = std::to_chars(digits, digits + sizeof digits, message_id_).ptr;
    add_line(out, "message-id", std::string_view(digits, static_cast<std::size_t>(end - digits)));
    if (shared_->tail.size() <= copied_tail_limit)
        out += shared_->tail;
    else
        shared.push_back({out.size(), boost::asio::buffer(shared_->tail)});
}

std::string outgoing_frame::wire_text() const {
    if (!frame_) {
        std::string out = shared_->head;
        add_line(out, "subscription", subscription_);
        add_line(out, "message-id", std::to_string(message_id_));
        return out + shared_->tail;
    }
    std::ostringstream out;
    out << *frame_;
    return std::move(out).str();
}

} // namespace tollary::plugin::stomp
