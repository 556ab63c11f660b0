/*
 * Keeps one current connection to the engine and replaces it when it is lost.
 * make_new_connection() installs both handlers and connects; their reports arrive in made() and
 * lost(), which ignore a connection that is no longer current. A link that had been up is remade
 * at once, while a failed attempt waits for the retry timer. Each new connection gets a fresh
 * coroutine handler as long as the serializer lives, and the old handler is shut down first.
 */
#include "plexo_video_core/connection_manager.hpp"

#include "kerrow/time/clock.hpp"

namespace tollary::plugin::plexo_video_util {

// Opens no connection yet: make_new_connection() calls shared_from_this(), which needs the manager
// to be owned by a shared_ptr already.
plexo_connection_manager::plexo_connection_manager(std::string host, std::string port, connection_factory factory_,
                                                   kerrow::weak_task_serializer serializer_,
                                                   kerrow::logger_ptr logger_, boost::asio::io_context& io,
                                                   std::unique_ptr<plexo_engine::abstract_timer_factory> timers)
    : host_(std::move(host)),
      port_(std::move(port)),
      handler_(std::make_shared<coro::task_serializer_handler>(serializer_)),
      factory(std::move(factory_)),
      serializer(std::move(serializer_)),
      logger(std::move(logger_)),
      retry_timer(timers->create_timer(io)),
      clock_([] { return kerrow::get_system_clock()->monotonic(); }) {}

plexo_connection_manager::~plexo_connection_manager() {
    handler_->shutdown();
    retry_timer.reset();
    // A coroutine still waiting for an answer holds the connection, which
    // holds its resumption: failing what is pending breaks that circle (the
    // resumption meets the shut-down handler and ends the coroutine).
    if (auto const c = std::move(connection_))
        c->close();
}

void plexo_connection_manager::make_new_connection(std::string const& host, std::string const& port) {
    if (logger && logger->should_log(90))
        logger->log(90, "Making new connection to Plexo Engine (" + host + ":" + port + ")\n");
    // A retry still waiting would otherwise open a second connection after this one. Its wait ends
    // with an error code, on which the callback returns.
    retry_timer->cancel();
    // Shut down before the old connection is replaced, so its coroutines do not carry on beside
    // the new one. With the serializer gone, the shut-down handler stays in place.
    handler_->shutdown();
    if (!serializer.expired())
        handler_ = std::make_shared<coro::task_serializer_handler>(serializer);
    connection_ = factory(host, port);
    // One flag per connection, shared by its two handlers, so lost() can tell a broken link from
    // an attempt that never succeeded.
    established_ = std::make_shared<bool>(false);
    std::weak_ptr<plexo_connection_manager> weak = shared_from_this();
    // The raw pointer serves for identity checks. Capturing the shared_ptr would let the
    // connection own itself through its own handlers.
    auto const* object = connection_.get();
    connection_->set_disconnected_handler([weak, object, host, port, up = established_](boost::system::error_code ec) {
        if (auto self = weak.lock())
            self->lost(object, *up, ec, host, port);
    });
    connection_->set_connected_handler([weak, object, host, port, up = established_] {
        *up = true;
        if (auto self = weak.lock())
            self->made(object, host, port);
    });
    // Comes last, so both handlers are in place before a result can be reported.
    connection_->connect();
}

void plexo_connection_manager::lost(plexo_engine::plexo_engine_connection const* from, bool established,
                                    boost::system::error_code ec, std::string const& host, std::string const& port) {
    // A replaced connection's late report changes nothing.
    if (from != connection_.get())
        return;
    connected = false;
    // The loss of a link that was up is news; a retry that fails again the
    // same way is not, until a minute has passed.
    if (established)
        failures_.reset();
    std::string const text = "Lost connection to Plexo Engine (" + host + ":" + port + "): " + ec.message();
    std::uint64_t held_back = 0;
    // The text is the key for holding back repeats; held_back receives the number of attempts
    // suppressed since the last report.
    loss_reported_ = failures_.admit(text, clock_(), held_back);
    if (loss_reported_ && logger && logger->should_log(20))
        logger->log(20, text +
                            (held_back ? " (" + std::to_string(held_back) + " more failed attempts since the last report)"
                                       : std::string()) +
                            "\n");
    // Held: the callback may replace or release the manager's connection.
    auto keep = connection_;
    if (on_disconnected)
        on_disconnected(ec);
    // The callback may have called make_new_connection() itself; going on would replace that new
    // connection too.
    if (connection_.get() != from)
        return;
    if (established) {
        make_new_connection(host, port);
        return;
    }
    // An engine that refuses costs one attempt a second, not a spinning
    // engine thread.
    std::weak_ptr<plexo_connection_manager> weak = weak_from_this();
    retry_timer->expires_from_now(retry_delay_us);
    retry_timer->async_wait([weak, from, host, port](boost::system::error_code const& wait) {
        if (wait)
            return;
        // A wait that had already expired when the timer was cancelled can still arrive without an
        // error, so the pointer is checked as well.
        if (auto self = weak.lock(); self && self->connection_.get() == from)
            self->make_new_connection(host, port);
    });
}

void plexo_connection_manager::made(plexo_engine::plexo_engine_connection const* from, std::string const& host,
                                    std::string const& port) {
    if (from != connection_.get())
        return;
    connected = true;
    // After a success the next loss is reported in full, even if its text equals an earlier one.
    failures_.reset();
    if (logger && logger->should_log(40))
        logger->log(40, "Connected to Plexo Engine (" + host + ":" + port + ")\n");
    if (on_connected)
        on_connected();
}

plexo_connection_manager::connection_factory make_engine_connection_factory(boost::asio::io_context& io) {
    // Holds io by reference: the io_context must outlive the factory and its copies.
    return [&io](std::string const& host, std::string const& port) {
        auto c = std::make_shared<plexo_engine::plexo_engine_connection_impl>(host, port, io, 5.0, 5.0,
                                                                              plexo_engine::make_default_timer_factory());
        return std::shared_ptr<plexo_engine::plexo_engine_connection>(std::move(c));
    };
}

} // namespace tollary::plugin::plexo_video_util
