#pragma once

#include "kerrow/log/logger.hpp"

#include <cstdint>
#include <memory>

namespace tollary::crashtrail {

// A client of the crash-report companion. It runs its own event-loop thread;
// requests are queued there and never block the caller. Every outcome is
// written to a logger at level 20.
class crashtrail_client {
public:
    // Starts the client's thread; throws when the loop or the thread cannot
    // be created, std::invalid_argument for a null logger.
    crashtrail_client(std::uint16_t port, kerrow::logger_ptr logger);
    // Stops the loop and joins the thread; requests in flight are dropped
    // without a log line.
    ~crashtrail_client();
    crashtrail_client(crashtrail_client const&) = delete;
    crashtrail_client& operator=(crashtrail_client const&) = delete;

    // Asks the companion for the stack of `thread_id` and logs the answer
    // to the client's logger (or to `logger`).
    void request_trace(std::uint32_t thread_id);
    void request_trace(std::uint32_t thread_id, kerrow::logger_ptr logger);

    std::uint16_t port() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// Makes a new client the process-wide one, then drops the previous one.
void create_crashtrail_client_instance(std::uint16_t port, kerrow::logger_ptr logger);

// Has the stack of `thread_id` written to the log by the process-wide
// client; does nothing when there is none. Callable from any thread.
void log_crashtrail(std::uint32_t thread_id);

} // namespace tollary::crashtrail
