#pragma once

#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/protocol.hpp"

namespace kerrow {

// Makes the protocol of each new connection.
class protocol_factory_interface {
public:
    virtual ~protocol_factory_interface();
    // An empty result refuses the connection.
    virtual protocol_ptr build_protocol() = 0;
    // The logger new connections start with; may be empty.
    virtual logger_ptr get_logger() = 0;
};

// Holds the logger a factory hands its connections.
class protocol_factory_with_logger : public virtual protocol_factory_interface {
public:
    explicit protocol_factory_with_logger(logger_ptr logger = logger_ptr()) : logger_(std::move(logger)) {}
    logger_ptr get_logger() override { return logger_; }
    void set_logger(logger_ptr logger) { logger_ = std::move(logger); }

private:
    logger_ptr logger_;
};

// Base of the factories that listeners use.
class protocol_factory_base : public virtual protocol_factory_interface {
public:
    ~protocol_factory_base() override;
};

using protocol_factory_ptr = std::shared_ptr<protocol_factory_interface>;

} // namespace kerrow
