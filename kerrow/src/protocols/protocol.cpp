/*
 * Implements a byte buffer read from its front, and the default behaviour of protocols and
 * transports. Received bytes are appended to a protocol's buffer, then announced through
 * received_data_added_to_buffer, which by default leads to data_received. Output goes the other
 * way, through whatever transport the protocol has at that moment.
 */
#include "kerrow/protocols/protocol.hpp"

#include <boost/asio/error.hpp>

#include "kerrow/protocols/protocol_factory.hpp"
#include "kerrow/protocols/transport.hpp"

namespace kerrow {

void receive_buffer::append(char const* bytes, std::size_t count) {
    if (read_ == data_.size()) {
        data_.clear();
        // Appending is when space is reclaimed: at no cost once everything is read, otherwise by
        // moving the unread tail, and then only if the read part exceeds both 64 KiB and half the
        // data.
        read_ = 0;
    } else if (read_ > 64 * 1024 && read_ > data_.size() / 2) {
        data_.erase(0, read_);
        read_ = 0;
    }
    data_.append(bytes, count);
}

void receive_buffer::consume(std::size_t count) noexcept {
    // Comparing with the unread remainder avoids overflow and stops at the end: with 10 bytes and
    // read_ at 4, consume(9) sets read_ to 10.
    read_ = count < data_.size() - read_ ? read_ + count : data_.size();
}

void receive_buffer::consume_all() noexcept { read_ = data_.size(); }

base_protocol::~base_protocol() = default;
std::string base_protocol::default_port() const { return {}; }
void base_protocol::connection_made() {}
void base_protocol::received_data_added_to_buffer() { data_received(); }
void base_protocol::connection_lost() {}
void base_protocol::input_closed() {}

void protocol::write(std::string_view bytes, write_handler done) {
    if (auto t = get_transport()) {
        t->write(bytes, std::move(done));
    } else if (done) {
        // Without a transport the handler runs inside this call, before write returns.
        done(make_error_code(boost::asio::error::not_connected));
    }
}

void protocol::lose_connection() {
    losing_ = true;
    if (auto t = get_transport()) t->lose_connection();
}

void protocol::data_received() { buffer().consume_all(); }

transport::~transport() = default;

void transport::write_eager(std::string_view bytes, write_handler done) { write(bytes, std::move(done)); }
// False means that nothing was taken and done will not be called.
bool transport::write_held(std::string_view, write_handler) { return false; }
protocol_factory_interface::~protocol_factory_interface() = default;
protocol_factory_base::~protocol_factory_base() = default;

} // namespace kerrow
