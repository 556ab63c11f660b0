#pragma once

// Sends command texts over one engine connection and hands back futures of
// the answers; logs every command (70), answer (60) and failure (20).
// Short-lived: one per exchange, on the engine thread.

#include "plexo_engine/connection.hpp"

#include "coro/promise.hpp"
#include "coro/yield.hpp"
#include "kerrow/log/logger.hpp"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

namespace tollary::plugin::plexo_util {

using alive_flag = std::shared_ptr<std::atomic<bool>>;
// Turns each command text into the text that is sent (a timecode trigger
// around it, for instance).
using command_transform = std::function<std::string(std::string const&)>;

class command_sender {
public:
    command_sender(std::shared_ptr<plexo_engine::plexo_engine_connection> connection, kerrow::logger_ptr logger,
                   alive_flag alive);
    // Every text this sender sends (also through copies of it) goes through
    // `transform` first; the log line and the pending list hold the result.
    command_sender(std::shared_ptr<plexo_engine::plexo_engine_connection> connection, kerrow::logger_ptr logger,
                   alive_flag alive, command_transform transform);
    // Shares connection, logger, flag and transform; starts with an empty
    // buffer and nothing pending.
    command_sender(command_sender const& other);
    command_sender& operator=(command_sender const&) = delete;

    command_sender& operator<<(std::string const& text);
    command_sender& operator<<(char c);
    command_sender& in_wait_chunks_invoke();
    command_sender& in_set();
    command_sender& result_get();
    command_sender& next_result_chunk_invoke();
    command_sender& error_get();

    // Sends one command now. plexo_exception when the renderer connection
    // is gone ("Handler not alive. Not sending: ") or the text holds a NUL
    // byte, which would end the request early on the wire.
    coro::future<std::string> send(std::string command);
    // Sends the buffer as one command, empties it and records it as pending.
    coro::future<std::string> send_buffered();
    // Awaits every pending answer, last sent first; an answer beginning
    // "ERROR" throws plexo_exception with the rest of the answer.
    void check_answers(coro::yield_context yield);

    std::size_t pending_count() const noexcept { return pending_.size(); }
    std::shared_ptr<plexo_engine::plexo_engine_connection> const& connection() const noexcept { return connection_; }

private:
    std::shared_ptr<plexo_engine::plexo_engine_connection> connection_;
    std::ostringstream buffer_;
    std::list<std::pair<std::string, coro::future<std::string>>> pending_;
    alive_flag alive_;
    kerrow::logger_ptr logger_;
    command_transform transform_;
};

} // namespace tollary::plugin::plexo_util
