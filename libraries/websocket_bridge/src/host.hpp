#pragma once

// What the bridge takes from the base library: the handler's logger and an
// event loop with a thread of its own. The base library's headers need a
// newer language mode than the WebSocket library allows, so this header
// is all the bridge's sources see of it; host.cpp (compiled apart) is the
// other side.

#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace kerrow {
class logger_base;
}

namespace tollary::plugin::pennork_websocket::detail {

class log_sink {
public:
    virtual ~log_sink() = default;
    virtual bool should_log(int level) const = 0;
    // `text` carries its own line end.
    virtual void write(int level, std::string text) = 0;
};

// Writes to `logger`, or to the calling thread's logger context when empty.
std::shared_ptr<log_sink> make_log_sink(std::shared_ptr<kerrow::logger_base> logger);

// An event loop driven by a named thread from construction on. Exceptions
// out of its handlers are logged (level 20) and the loop goes on.
class loop_thread {
public:
    // Exceptions go to `logger`, or to the calling thread's logger context
    // when empty.
    loop_thread(std::string const& name, std::shared_ptr<kerrow::logger_base> logger);
    ~loop_thread();
    loop_thread(loop_thread const&) = delete;
    loop_thread& operator=(loop_thread const&) = delete;

    boost::asio::io_context& io();
    // Ends and joins the thread; the loop itself, with whatever is pending
    // on it, lives until destruction. Idempotent.
    void stop();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

} // namespace tollary::plugin::pennork_websocket::detail
