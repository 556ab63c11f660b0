#pragma once

// The STOMP server object: a dual-stack TCP listener whose accept loop starts
// one stomp_session per connection, the list of live sessions and the hooks
// through which other plug-ins learn of new sessions. It runs wholly on the
// event loop it is given; create, use and drop it on that loop's thread.
//
// What an owner does with it:
//     auto server = std::make_shared<stomp_host>(io);     // system_error "open"
//     server->start(port, max_queue_size, logger);        // "set_option", "bind", "listen"
//     if (server->is_open())
//         port = server->local_endpoint().port();         // "local_endpoint"

#include "stomp/stomp_session.hpp"

#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/log/logger.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tollary::plugin::stomp {

class stomp_host {
public:
    using session_ptr = std::shared_ptr<stomp_session>;
    using session_list = std::vector<session_ptr>;
    using session_handler = std::function<void(session_ptr const&)>;

    // Opens the acceptor for IPv6; throws boost::system::system_error "open".
    explicit stomp_host(boost::asio::io_context& io);
    // Closes the listener at once (a new server may bind the port right away)
    // and drops the session list, which ends every session nobody else holds.
    ~stomp_host();
    stomp_host(stomp_host const&) = delete;
    stomp_host& operator=(stomp_host const&) = delete;

    // Binds [::]:port (IPv4 clients arrive IPv4-mapped), listens and starts
    // accepting; once. Throws system_error "set_option", "bind" (a port in
    // use: the server stays open but not listening) or "listen"; the owner
    // reports it.
    void start(std::uint16_t port, std::uint64_t max_queue_size, kerrow::logger_ptr logger);

    bool is_open() const;
    // The listening address; port 0 given to start() reads back the port the
    // system chose. Throws system_error "local_endpoint" when not listening.
    boost::asio::ip::tcp::endpoint local_endpoint() const;

    // Live sessions in order of acceptance. A session leaves the list once
    // both of its coroutines have ended; until then it may already be dead
    // (stomp_session::closed).
    session_list const& sessions() const;

    // Called, in order, for every session accepted from now on, after it has
    // started and before any of its frames is handled. Whatever a handler
    // throws is logged; the later handlers, the session and accepting go on.
    void add_session_handler(session_handler handler);

    // stomp_session::queue_message on every session, in list order, for the
    // sessions listed now. The message is encoded once; the sessions are
    // served a few at a time in pieces of loop work (fan_out_pieces, the
    // first piece inside the call), so a fan-out to many sessions never
    // holds up the loop's other work for long. Messages keep their order
    // per session. A piece that fails ends the publication (logged at
    // level 20 to `logger`); the sessions it had not reached miss it.
    void queue_message(std::string const& destination, header_list const& headers, std::string const& body,
                       kerrow::logger_ptr const& logger) const;
    // The same for the listed sessions only, in their order (those gone by
    // the time they are served are passed over).
    void queue_message(std::vector<std::weak_ptr<stomp_session>> listed, std::string const& destination,
                       header_list const& headers, std::string const& body, kerrow::logger_ptr const& logger) const;

private:
    boost::asio::io_context& io_context_;
    std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
    std::shared_ptr<session_list> sessions_;
    std::shared_ptr<std::vector<session_handler>> session_handlers_;
    bool listening_ = false;
};

// The pieces of a publication's fan-out: a look is the sessions served
// at once (a step a session); with no piece time, a piece is one look, so
// a player's write waits for 32 sessions at most. Tests shrink them and
// look in between.
struct fan_out_piece_sizes : kerrow::piece_sizes {
    fan_out_piece_sizes() : piece_sizes{.steps_per_look = 32, .piece_time = std::chrono::microseconds(0)} {}
};
inline fan_out_piece_sizes fan_out_pieces;

// The same as server->add_session_handler(handler).
void add_session_handler(std::shared_ptr<stomp_host> const& server, stomp_host::session_handler handler);

} // namespace tollary::plugin::stomp
