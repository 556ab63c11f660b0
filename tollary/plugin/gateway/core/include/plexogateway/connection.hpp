#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "kerrow/log/repeat_limiter.hpp"
#include "kerrow/net/socket.hpp"
#include "plexogateway/actor.hpp"
#include "plexogateway/connectionpoint.hpp"
#include "plexogateway/parser_base.hpp"
#include "plexogateway/parsercallback.hpp"
#include "plexogateway/statemgr.hpp"

namespace plexogateway {

// True for exactly "yes", "true" and "True".
bool is_true(std::string const& text);

// Writes message texts to a connection's socket, replacing the first
// message-id placeholder with an id, or leaving it out; used by the worker
// thread alone.
class message_writer {
public:
    static constexpr std::string_view placeholder = "<messageID>__GATEWAY_INJECT_MESSAGE_ID__</messageID>";

    message_writer(kerrow::net::socketbuf& buf, bool utf16, bool inject_message_id)
        : buf_(buf), utf16_(utf16), inject_(inject_message_id) {}

    // The id text written in place of the placeholder, or empty. Throws
    // std::runtime_error when the socket takes less than it was handed.
    std::string write(message const& m);
    std::int32_t counter() const noexcept { return counter_; }
    void set_counter(std::int32_t value) noexcept { counter_ = value; }

private:
    void put_bytes(std::string_view text);

    kerrow::net::socketbuf& buf_;
    bool utf16_;
    bool inject_;
    std::int32_t counter_ = 0;
};

// The actor of one TCP socket: the listener reads it through the parser
// and dispatches what it parses; the worker writes what others put into
// its inbox, waiting on the guard after each write when there is one.
// Created and owned by the connection manager.
class connectionmgr;

class connection : public actor_impl {
public:
    // `owner`: the manager that creates it and outlives its threads (it
    // joins them all before it is gone); the exit hook removes the
    // connection through it without taking a share of the service, whose
    // last share dropped on this thread would delete this connection here.
    // Without owner the registered manager is looked up.
    connection(int socket, connectionpoint_ptr const& point, bool log_internal_messages,
               connectionmgr* owner = nullptr);
    ~connection() override;

    // Takes the guard, then starts the listener and the worker.
    void start();
    // Marks stopping and sets both stop flags; no wait.
    void signal_shutdown();
    // Marks stopping, shuts the socket down (so a write blocked on a peer
    // that stopped reading returns), then joins the listener and the worker.
    void stop_and_join_threads();

    std::string const& get_remote_ip() const noexcept { return remote_ip_; }
    std::string const& get_remote_port() const noexcept { return remote_port_; }
    int get_socket() const noexcept { return socket_; }
    bool get_log_internal_messages() const noexcept { return log_internal_messages_; }
    bool is_utf16() const noexcept { return utf16_; }

private:
    class listener final : public listener_loop_delegate, public parsercallback {
    public:
        listener(connection& c) : listener_loop_delegate(c.get_listener_loop()), c_(c) {}
        void run() override;
        void on_exit() override { c_.exit(); }
        void message_parsed(std::string const& text, extractlist_ptr extracts) override;
        // The parser's error answer, on this connection.
        void message_refused(std::string const& reason, extractlist_ptr extracts) override;

    private:
        void fail(std::string const& text);
        void serve(std::string const& text, extractlist_ptr const& extracts);
        // The protocol's error answer to the message, written by the worker
        // (an answer waits for no answer of its own).
        void answer_error(extractlist_interface const& of, std::string const& reason);
        // " (connection with IP:PORT, actor type 'TYPE')": which of the
        // connections it was (the parser knows only itself).
        std::string peer() const;
        // Tells the guard that the peer sent something.
        void received(std::string const& type);
        connection& c_;
        bool report_parse_errors_ = true;
        kerrow::repeat_limiter parse_errors_{kerrow::timedelta::seconds(1)};
    };
    class worker final : public worker_loop_delegate {
    public:
        worker(connection& c) : worker_loop_delegate(c.get_worker_loop()), c_(c) {}
        void run() override;
        void on_exit() override { c_.exit(); }

    private:
        void send(message_ptr const& m);
        void fail(std::string const& text);
        connection& c_;
    };

    void exit();
    bool should_report(message const& m) const;
    // The owner, or without one the registered manager (its share in
    // `held`). Every message is reported through it twice: the owner spares
    // the registry look-up, whose share count all connection threads contend for.
    connectionmgr* manager(std::shared_ptr<connectionmgr>& held) const;

    connectionmgr* owner_;
    int socket_;
    std::string remote_ip_;
    std::string remote_port_;
    std::string parser_type_;
    std::string guard_key_;
    bool log_internal_messages_;
    std::atomic<bool> stopping_{false};
    kerrow::net::socketbuf buf_;
    std::shared_ptr<parser_base> parser_;
    bool utf16_ = false;
    std::shared_ptr<statemachine_impl> guard_;
    message_writer writer_;
    listener listener_;
    worker worker_;
};

} // namespace plexogateway
