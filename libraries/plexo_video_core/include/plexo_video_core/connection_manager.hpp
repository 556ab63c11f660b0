#pragma once

// Owns the clip player's command connection to one render engine: opens
// it, reopens it when lost, keeps the connected flag and a fresh coroutine
// handler per connection, so that coroutines of a dead connection are not
// resumed. Runs on the engine's event loop.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include "coro/task_serializer_handler.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/log/repeat_limiter.hpp"
#include "kerrow/time/time.hpp"
#include "plexo_engine/connection.hpp"
#include "plexo_engine/timer.hpp"

namespace tollary::plugin::plexo_video_util {

class plexo_connection_manager : public std::enable_shared_from_this<plexo_connection_manager> {
public:
    using connection_factory = std::function<std::shared_ptr<plexo_engine::plexo_engine_connection>(
        std::string const& host, std::string const& port)>;

    // A retry after an attempt that never connected waits this long.
    static constexpr std::int64_t retry_delay_us = 1000000;

    // `io` runs the connection's events and the retry timer; no connection
    // is made yet.
    plexo_connection_manager(std::string host, std::string port, connection_factory factory,
                             kerrow::weak_task_serializer serializer, kerrow::logger_ptr logger,
                             boost::asio::io_context& io,
                             std::unique_ptr<plexo_engine::abstract_timer_factory> timers =
                                 plexo_engine::make_default_timer_factory());
    ~plexo_connection_manager();
    plexo_connection_manager(plexo_connection_manager const&) = delete;
    plexo_connection_manager& operator=(plexo_connection_manager const&) = delete;

    // Disables the current handler, makes a new one and a new connection
    // and starts it. The manager must be owned by a shared_ptr
    // (std::bad_weak_ptr otherwise); an empty factory is bad_function_call.
    void make_new_connection(std::string const& host, std::string const& port);

    bool is_connected() const noexcept { return connected; }
    std::shared_ptr<plexo_engine::plexo_engine_connection> const& connection() const noexcept { return connection_; }
    coro::task_serializer_handler const& handler() const noexcept { return *handler_; }
    std::string const& host() const noexcept { return host_; }
    std::string const& port() const noexcept { return port_; }

    void set_disconnected_handler(std::function<void(boost::system::error_code)> h) { on_disconnected = std::move(h); }
    // Whether the loss being handled was logged: an engine that stays away
    // is logged at its first failure, at each change of the error and then
    // once a minute, and the disconnected handler says so only as often.
    bool loss_reported() const noexcept { return loss_reported_; }
    // The clock of those reminders (monotonic; the system's by default).
    void set_clock(std::function<kerrow::timedelta()> clock) { clock_ = std::move(clock); }
    void set_connected_handler(std::function<void()> h) { on_connected = std::move(h); }

private:
    void lost(plexo_engine::plexo_engine_connection const* from, bool established, boost::system::error_code ec,
              std::string const& host, std::string const& port);
    void made(plexo_engine::plexo_engine_connection const* from, std::string const& host, std::string const& port);

    std::string host_;
    std::string port_;
    std::shared_ptr<coro::task_serializer_handler> handler_;
    bool connected = false;
    connection_factory factory;
    kerrow::weak_task_serializer serializer;
    kerrow::logger_ptr logger;
    std::function<void(boost::system::error_code)> on_disconnected;
    std::function<void()> on_connected;
    std::shared_ptr<plexo_engine::plexo_engine_connection> connection_;
    // Whether the current connection came up; a refused attempt is retried
    // after retry_delay_us, a lost established one at once.
    std::shared_ptr<bool> established_;
    std::unique_ptr<plexo_engine::abstract_timer> retry_timer;
    kerrow::repeat_limiter failures_{kerrow::timedelta::seconds(60)};
    bool loss_reported_ = false;
    std::function<kerrow::timedelta()> clock_;
};

// The clip player's factory: a connection on `io` with both timeouts at
// 5 seconds and the default timers.
plexo_connection_manager::connection_factory make_engine_connection_factory(boost::asio::io_context& io);

} // namespace tollary::plugin::plexo_video_util
