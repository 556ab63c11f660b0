#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "device_transport/transport.hpp"

namespace tollary::device_transport {

// The reply buffer shared by a simulated pair. The framing layer appends on
// its own thread while a driver reads, so every access takes the lock.
class shared_bytes {
public:
    void append(std::string_view bytes) {
        std::lock_guard<std::mutex> g(mutex_);
        bytes_.append(bytes);
    }
    std::string contents() const {
        std::lock_guard<std::mutex> g(mutex_);
        return bytes_;
    }
    // What was collected so far; the buffer is empty afterwards.
    std::string take() {
        std::lock_guard<std::mutex> g(mutex_);
        return std::exchange(bytes_, std::string());
    }

private:
    mutable std::mutex mutex_;
    std::string bytes_;
};

using shared_bytes_ptr = std::shared_ptr<shared_bytes>;

// Collects what is written into the shared buffer; close does nothing.
class to_buffer_transport : public transport {
public:
    to_buffer_transport(shared_bytes_ptr buffer, kerrow::logger_ptr logger)
        : transport(std::move(logger)), buffer_(std::move(buffer)) {}

    void write(std::string const& bytes) override { buffer_->append(bytes); }
    void close() override {}

    shared_bytes_ptr const& buffer() const noexcept { return buffer_; }

private:
    shared_bytes_ptr buffer_;
};

// The device side of a simulated connection: what a driver writes reaches
// the receiver at once, on the driver's thread; the receiver's replies
// collect in the buffer of the paired to_buffer_transport.
class simulated_communication_transport : public transport {
public:
    simulated_communication_transport(transport& receiver, shared_bytes_ptr buffer, kerrow::logger_ptr logger)
        : transport(std::move(logger)), receiver_(&receiver), buffer_(std::move(buffer)) {}

    void write(std::string const& bytes) override { receiver_->write(bytes); }
    void close() override {}

    shared_bytes_ptr const& buffer() const noexcept { return buffer_; }

private:
    transport* receiver_;
    shared_bytes_ptr buffer_;
};

// A new pair over one new empty buffer: first the transport the framing
// layer writes its replies into, second the side a driver writes into.
std::pair<std::shared_ptr<to_buffer_transport>, std::shared_ptr<simulated_communication_transport>>
make_simulated_transport(transport& receiver, kerrow::logger_ptr logger);

} // namespace tollary::device_transport
