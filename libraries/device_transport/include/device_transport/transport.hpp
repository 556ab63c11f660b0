#pragma once

#include <memory>
#include <string>

#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"

namespace tollary::device_transport {

// A byte sink of the device links. Bytes move through it both ways: a
// transport with a device hands what it reads to its receiver (another
// transport, the framing layer) by calling the receiver's write, and the
// framing layer sends by calling the device transport's write. A body, so
// that a tree node can hold one as a component.
class transport : public kerrow::body {
public:
    explicit transport(kerrow::logger_ptr logger) : logger_(std::move(logger)) {}
    ~transport() override;

    // Never blocks and never throws for what the bytes hold; transports
    // with a device queue the bytes and log their own errors.
    virtual void write(std::string const& bytes) = 0;
    // Stops the device's input and output; later writes are dropped. A
    // second close does nothing.
    virtual void close() = 0;

    kerrow::logger_ptr const& logger() const noexcept { return logger_; }

protected:
    kerrow::logger_ptr logger_;
};

using transport_ptr = std::shared_ptr<transport>;

} // namespace tollary::device_transport
