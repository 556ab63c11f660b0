#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "kerrow/core/body.hpp"

namespace kerrow {

class transport;

// Called once for every write: success when the bytes were handed to the
// socket, an error when the connection closed (or was gone) first.
using write_handler = std::function<void(boost::system::error_code const&)>;

// Bytes received and not yet parsed by a protocol.
class receive_buffer {
public:
    void append(char const* bytes, std::size_t count);
    void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
    std::string_view unparsed() const noexcept { return std::string_view(data_).substr(read_); }
    bool empty() const noexcept { return read_ == data_.size(); }
    void consume(std::size_t count) noexcept;
    // Marks everything received so far as parsed.
    void consume_all() noexcept;

private:
    std::string data_;
    std::size_t read_ = 0;
};

// What a connection's transport drives. The transport calls, on its own
// executor and never concurrently: connection_made once, then
// received_data_added_to_buffer for each read (the bytes are in buffer()),
// input_closed when the peer's side ended, and connection_lost once.
class base_protocol : public body {
public:
    ~base_protocol() override;

    virtual std::string default_port() const;
    virtual void connection_made();
    // Parses what the buffer holds (data_received).
    virtual void received_data_added_to_buffer();
    virtual void connection_lost();
    // No more input will come; called before connection_lost.
    virtual void input_closed();

    // The connection; the protocol holds it weakly.
    void set_transport(std::weak_ptr<transport> t) { transport_ = std::move(t); }
    std::shared_ptr<transport> get_transport() const { return transport_.lock(); }

    receive_buffer& buffer() noexcept { return buffer_; }

protected:
    virtual void data_received() = 0;

private:
    std::weak_ptr<transport> transport_;
    receive_buffer buffer_;
};

// A protocol that writes to its transport. Received bytes are dropped unless
// a subclass parses them.
class protocol : public base_protocol {
public:
    // Queues bytes on the connection. Without a transport, `done` is called
    // at once with not_connected.
    virtual void write(std::string_view bytes, write_handler done = write_handler());
    // Closes the connection once the queued output is written; input that
    // arrives meanwhile is dropped.
    void lose_connection();
    bool losing_connection() const noexcept { return losing_; }

protected:
    void data_received() override;

private:
    bool losing_ = false;
};

using protocol_ptr = std::shared_ptr<base_protocol>;

} // namespace kerrow
