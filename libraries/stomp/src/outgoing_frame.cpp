#include "outgoing_frame.hpp"

#include <sstream>

namespace tollary::plugin::stomp {

namespace {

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
    : shared_(std::move(shared)) {
    add_line(own_, "subscription", encode_header_text(subscription));
    add_line(own_, "message-id", std::to_string(message_id));
}

stomp_command outgoing_frame::command() const noexcept {
    return frame_ ? frame_->command() : stomp_command::MESSAGE;
}

void outgoing_frame::add_buffers(std::vector<boost::asio::const_buffer>& buffers,
                                 std::deque<std::string>& storage) const {
    if (frame_) {
        storage.push_back(wire_text());
        buffers.emplace_back(boost::asio::buffer(storage.back()));
        return;
    }
    buffers.emplace_back(boost::asio::buffer(shared_->head));
    buffers.emplace_back(boost::asio::buffer(own_));
    buffers.emplace_back(boost::asio::buffer(shared_->tail));
}

std::string outgoing_frame::wire_text() const {
    if (!frame_)
        return shared_->head + own_ + shared_->tail;
    std::ostringstream out;
    out << *frame_;
    return std::move(out).str();
}

} // namespace tollary::plugin::stomp
