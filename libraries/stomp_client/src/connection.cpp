/*
 * Keeps client connections to STOMP brokers and hands their frames to the listeners of the
 * subscriptions. An endpoint text is parsed into a key; the manager lends one connection per key
 * and drops its own hold with the last lease. The first subscription starts an attempt, whose
 * coroutine resolves, connects, sends CONNECT and reads frames until the link ends; `lost` then
 * tells the listeners and may queue another attempt. Every attempt has its own link, used by the
 * coroutine, the writes and the timers, none of which keeps the connection alive. Nothing is
 * locked, so the state relies on the single engine thread.
 */
#include "stomp_client/connection.hpp"

#include "stomp/coroutine_streambuf.hpp"
#include "stomp/frame_grammar.hpp"
#include "stomp/stomp_frame.hpp"

#include "coro/yield.hpp"
#include "kerrow/core/error_text.hpp"
#include "kerrow/net/uri_reference.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <istream>
#include <sstream>
#include <stdexcept>

namespace kerrow::protocols::stomp {

namespace wire = tollary::plugin::stomp;
using boost::asio::ip::tcp;

connection_listener::~connection_listener() = default;
// Events a listener may ignore do nothing by default; the pure virtual ones have to be written by
// each concrete listener.
void connection_listener::on_connecting() {}
void connection_listener::on_receipt(header_map const&) {}
void connection_listener::on_unsubscribed() {}
filtered_connection::~filtered_connection() = default;
connection_factory::~connection_factory() = default;

// --- endpoint ------------------------------------------------------------------

endpoint endpoint::parse(std::string const& uri_text) {
    kerrow::net::URI u(uri_text);
    std::string authority = u.get_authority();
    endpoint e;
    // The last '@' ends the user part and the first ':' inside it ends the login, so a passcode
    // may hold both characters: "a:b@c@h" gives login "a" and passcode "b@c". Without a colon the
    // whole user part is the login.
    auto at = authority.rfind('@');
    if (at != std::string::npos) {
        std::string user = authority.substr(0, at);
        auto colon = user.find(':');
        e.login = user.substr(0, colon);
        if (colon != std::string::npos) e.passcode = user.substr(colon + 1);
    }
    e.host = u.get_host();
    // An IPv6 literal loses its brackets, "[::1]" becoming "::1", because the resolver expects the
    // bare address.
    if (e.host.size() > 1 && e.host.front() == '[' && e.host.back() == ']') e.host = e.host.substr(1, e.host.size() - 2);
    if (e.host.empty()) throw std::invalid_argument("No STOMP endpoint in \"" + uri_text + "\"");
    std::string port = u.get_port();
    if (!port.empty()) {
        // The length and digit tests come first so that std::stoi can neither throw nor overflow:
        // five digits give 99999 at most, which the range test then refuses. "00080" passes as 80,
        // and an absent port keeps the default.
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) == 0 ||
            std::stoi(port) > 65535)
            throw std::invalid_argument("Invalid port number from " + uri_text + ".");
        e.port = static_cast<std::uint16_t>(std::stoi(port));
    }
    auto query = kerrow::net::get_query_map(u.get_query());
    auto vhost = query.find("vhost");
    if (vhost != query.end()) e.vhost = vhost->second;
    return e;
}

// Built from the parsed fields, so defaults are already filled in: a text without a port and one
// with 61613 get the same key, such as "guest@broker:61613 /". The virtual host is part of it
// because CONNECT names one host for the whole connection.
std::string endpoint::key() const { return login + "@" + host + ":" + std::to_string(port) + " " + vhost; }

namespace {

// Lays out command, header lines, an empty line, the body and the closing NUL. An UNSUBSCRIBE of
// sub-1 becomes "UNSUBSCRIBE\nid:sub-1\n\n" and a NUL, which std::string carries like any other
// character.
std::string frame_text(wire::stomp_command command, header_map const& headers, std::string const& body = {}) {
    // Header text is escaped for STOMP 1.1 and later; CONNECT's is sent as is.
    bool plain = command == wire::stomp_command::CONNECT;
    std::string out(wire::command_text(command));
    out += '\n';
    for (auto const& [name, value] : headers) {
        out += plain ? name : wire::encode_header_text(name);
        out += ':';
        out += plain ? value : wire::encode_header_text(value);
        out += '\n';
    }
    out += '\n';
    out += body;
    out += '\0';
    return out;
}

header_map to_map(wire::header_list const& headers) {
    header_map m;
    // emplace leaves an existing entry alone, which is what makes the first of repeated headers
    // count; assigning would let the last one win.
    for (auto const& [name, value] : headers) m.emplace(name, value);
    return m;
}

using steady = std::chrono::steady_clock;

// The socket of one connection attempt and what waits to be written on it.
struct link {
    explicit link(boost::asio::io_context& io) : socket(io), timer(io), beat(io) {}
    tcp::socket socket;
    boost::asio::steady_timer timer; // connect time-out, then the heart-beat check
    boost::asio::steady_timer beat;  // outgoing heart-beats
    // The front text is the one being written while `writing` is set. It has to stay in place
    // until its write completes, as the socket reads straight from it; appending to a deque does
    // not move it.
    std::deque<std::string> out;
    bool writing = false;
    bool closed = false;
    std::string close_reason;
    steady::time_point last_read = steady::now();

    // Ends the link once; later calls return early, so the first reason is kept. With the connect
    // time-out, for instance, the timer's text survives the plain close that `run` makes
    // afterwards. Cancelling the timers and closing the socket makes pending operations complete
    // with an error, which is how the coroutine wakes up. Socket errors are ignored because the
    // socket may not have been connected yet.
    void close(std::string reason = {}) {
        if (closed) return;
        closed = true;
        close_reason = std::move(reason);
        boost::system::error_code ignored;
        timer.cancel();
        beat.cancel();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }
};

// The socket as the stream buffer reads it, noting when octets arrive
// (heart-beats included).
struct watched_socket {
    using executor_type = tcp::socket::executor_type;
    std::shared_ptr<link> l;

    executor_type get_executor() { return l->socket.get_executor(); }

    template <class Buffers, class Token>
    auto async_read_some(Buffers const& buffers, Token&& token) {
        // A plain completion handler is wrapped so that the time is noted before it runs; binding
        // its own executor keeps it running where it would have without the wrapper. Any other
        // token, such as a yield context, suspends here and hands back the count, so the time is
        // noted after the call. The two branches return different types, hence the compile-time
        // choice.
        if constexpr (std::is_invocable_v<std::decay_t<Token>&, boost::system::error_code, std::size_t>) {
            auto ex = boost::asio::get_associated_executor(token, l->socket.get_executor());
            return l->socket.async_read_some(
                buffers, boost::asio::bind_executor(ex, [held = l, h = std::forward<Token>(token)](
                                                            boost::system::error_code ec, std::size_t n) mutable {
                    held->last_read = steady::now();
                    h(ec, n);
                }));
        } else {
            std::size_t n = l->socket.async_read_some(buffers, std::forward<Token>(token));
            l->last_read = steady::now();
            return n;
        }
    }

    template <class Buffers, class Token>
    auto async_write_some(Buffers const& buffers, Token&& token) {
        return l->socket.async_write_some(buffers, std::forward<Token>(token));
    }
};

// "sx,sy" of a heart-beat header; zeros when it cannot be read.
std::pair<std::int64_t, std::int64_t> heart_beat_values(std::string const& text) {
    // Both numbers must be readable or neither counts: "10000,abc" gives zeros just as a text
    // without a comma does. Numbers too large for std::stoll end the same way.
    auto comma = text.find(',');
    if (comma == std::string::npos) return {0, 0};
    try {
        return {std::stoll(text.substr(0, comma)), std::stoll(text.substr(comma + 1))};
    } catch (std::exception const&) {
        return {0, 0};
    }
}

// Thrown by the frame callback in `run` to leave the parser when the connection is gone or has
// moved on to another link.
struct stop_reading {};

// A listener's failure, whatever it throws, is its own: logged once, and
// the connection and the other listeners go on.
template <class Call>
void tell(logger_ptr const& logger, char const* event, Call&& call) {
    try {
        call();
    } catch (coro::forced_unwind const&) {
        throw;
    } catch (...) {
        if (logger->should_log(20))
            logger->stream(20) << "STOMP listener failed on " << event << ": "
                               << kerrow::error_text(std::current_exception()) << "\n";
    }
}

// Has to be owned by a shared_ptr, as `create` arranges, because the callbacks obtain weak
// pointers to it from the object itself. `link_` is the current attempt's link and is null when
// there is none; callbacks from an older link are told apart by comparing with it.
class client_connection : public filtered_connection, public std::enable_shared_from_this<client_connection> {
public:
    client_connection(boost::asio::io_context& io, kerrow::logger_ptr logger, endpoint where,
                      std::optional<reconnect_policy> policy, connection_timing timing)
        : io_(io), logger_(std::move(logger)), where_(std::move(where)), policy_(std::move(policy)), timing_(timing) {}

    // Closing the link makes the coroutine's pending operation fail. By then its weak pointer has
    // expired, so it ends without calling `lost` or a listener.
    ~client_connection() override {
        if (link_) {
            send_on(link_, frame_text(wire::stomp_command::DISCONNECT, {}));
            link_->close();
        }
    }

    disposable_ptr subscribe(std::string const& destination, header_map const& headers,
                             std::shared_ptr<connection_listener> listener) override {
        // Ids run sub-1, sub-2 and so on and are not reused within a connection, so a late MESSAGE
        // for a withdrawn subscription finds no record instead of reaching a newer listener.
        std::string id = "sub-" + std::to_string(++next_id_);
        record& r = subscriptions_[id];
        r.headers = headers;
        // Assignment makes the destination and the id override the caller's headers, while emplace
        // for "ack" keeps a mode the caller has chosen.
        r.headers["destination"] = destination;
        r.headers["id"] = id;
        r.headers.emplace("ack", "auto");
        r.listener = std::move(listener);
        if (state_ == state::connected) {
            send(frame_text(wire::stomp_command::SUBSCRIBE, r.headers));
            // After the caller has stored the registration.
            boost::asio::post(io_, [weak = weak_from_this(), id] {
                auto self = weak.lock();
                // By the time this runs the connection may be lost or the subscription disposed.
                // After a loss the listener hears on_connected from the next CONNECTED frame
                // instead.
                if (!self || self->state_ != state::connected) return;
                auto it = self->subscriptions_.find(id);
                if (it != self->subscriptions_.end()) {
                    // A copy, since the listener may dispose its own subscription during the call,
                    // which erases the record.
                    auto l = it->second.listener;
                    tell(self->logger_, "connected", [&] { l->on_connected(); });
                }
            });
        } else if (state_ == state::idle) {
            // The new record is already stored, so its listener hears on_connecting before
            // subscribe returns. While connecting or waiting nothing needs doing here: the
            // CONNECTED frame sends a SUBSCRIBE for every record.
            start();
        }
        // Held weakly, so a registration does not keep the connection open and disposing it after
        // the connection has gone does nothing.
        std::weak_ptr<client_connection> weak = weak_from_this();
        return std::make_shared<kerrow::generic_disposable>([weak, id] {
            if (auto self = weak.lock()) self->unsubscribe(id);
        });
    }

    void start() {
        // Comes from a subscription when idle or from the delayed task when waiting. In the other
        // states an attempt is already under way, and a second one would replace its link.
        if (state_ != state::idle && state_ != state::waiting) return;
        state_ = state::connecting;
        auto l = std::make_shared<link>(io_);
        link_ = l;
        for (auto& listener : listeners()) tell(logger_, "connecting", [&] { listener->on_connecting(); });
        if (link_ != l) return;
        // The coroutine gets copies and a weak pointer, because the connection may be destroyed
        // while it is suspended.
        std::weak_ptr<client_connection> weak = weak_from_this();
        endpoint where = where_;
        logger_ptr logger = logger_;
        connection_timing timing = timing_;
        if (timing.connect_timeout_ms > 0) {
            l->timer.expires_after(std::chrono::milliseconds(timing.connect_timeout_ms));
            // A cancelled wait arrives with an error and is ignored. Otherwise closing the link
            // ends the attempt, and the coroutine reports the reason given here.
            l->timer.async_wait([weak_link = std::weak_ptr<link>(l)](boost::system::error_code ec) {
                if (ec) return;
                if (auto held = weak_link.lock()) held->close("no CONNECTED within the connect time-out");
            });
        }
        boost::asio::spawn(io_, [weak, l, where, logger, timing](coro::yield_context yield) {
            run(yield, weak, l, where, logger, timing);
        });
    }

private:
    // An attempt goes from idle or waiting to connecting, and CONNECTED makes it connected. `lost`
    // returns to idle, then to waiting if a reconnection has been queued.
    enum class state { idle, connecting, connected, waiting };

    struct record {
        header_map headers;
        std::shared_ptr<connection_listener> listener;
    };

    // A snapshot that owns its listeners. Callers loop over it because a listener may subscribe or
    // unsubscribe while being told, which would disturb a loop over the map itself. One withdrawn
    // midway still hears the current event.
    std::vector<std::shared_ptr<connection_listener>> listeners() const {
        std::vector<std::shared_ptr<connection_listener>> out;
        for (auto const& [id, r] : subscriptions_) out.push_back(r.listener);
        return out;
    }

    void unsubscribe(std::string const& id) {
        auto it = subscriptions_.find(id);
        if (it == subscriptions_.end()) return;
        // The listener is taken out before the record goes, so it outlives the erase and finds the
        // subscription already withdrawn when it is told. UNSUBSCRIBE is sent on an established
        // connection only; before that no SUBSCRIBE has gone out for this id. A second call finds
        // no record and returns.
        auto listener = std::move(it->second.listener);
        subscriptions_.erase(it);
        if (state_ == state::connected) send(frame_text(wire::stomp_command::UNSUBSCRIBE, {{"id", id}}));
        tell(logger_, "unsubscribed", [&] { listener->on_unsubscribed(); });
    }

    void send(std::string text) {
        if (link_) send_on(link_, std::move(text));
    }

    static void send_on(std::shared_ptr<link> const& l, std::string text) {
        if (l->closed) return;
        l->out.push_back(std::move(text));
        // One write runs at a time, since overlapping async_write calls could mix the octets of
        // two frames. Of two sends in a row the first starts writing, and the second waits in
        // `out` until the completion handler takes it up.
        if (!l->writing) write_next(l);
    }

    static void write_next(std::shared_ptr<link> const& l) {
        if (l->out.empty() || l->closed) {
            l->writing = false;
            return;
        }
        l->writing = true;
        boost::asio::async_write(l->socket, boost::asio::buffer(l->out.front()),
                                 [l](boost::system::error_code ec, std::size_t) {
                                     if (!l->out.empty()) l->out.pop_front();
                                     if (ec) {
                                         l->writing = false;
                                         // Closing also ends the pending read, so a failed write
                                         // is reported through the coroutine like any other loss.
                                         l->close();
                                         return;
                                     }
                                     write_next(l);
                                 });
    }

    // The reading coroutine of one attempt. It holds the connection only
    // weakly: releasing the connection closes the socket and ends it.
    static void run(coro::yield_context yield, std::weak_ptr<client_connection> weak, std::shared_ptr<link> l,
                    endpoint where, logger_ptr logger, connection_timing timing) {
        std::string reason;
        try {
            boost::system::error_code ec;
            tcp::resolver resolver(l->socket.get_executor());
            auto found = resolver.async_resolve(where.host, std::to_string(where.port), yield[ec]);
            // Closing the socket does not stop a name look-up, so the link may have been closed
            // meanwhile. Connecting to a list of addresses opens the socket anew and would revive
            // it, hence the test.
            if (!ec && !l->closed) boost::asio::async_connect(l->socket, found, yield[ec]);
            if (ec || l->closed) {
                // The link's own reason goes first: after a time-out the socket error would merely
                // say that the operation was cancelled.
                reason = !l->close_reason.empty() ? l->close_reason
                         : ec ? "Cannot connect to " + where.host + ":" + std::to_string(where.port) + ": " +
                                    ec.message()
                              : "closed";
            } else {
                // A beat value of 0 tells the broker that this side sends, or wants, none;
                // negative settings are raised to 0.
                header_map connect{{"accept-version", "1.1,1.2"},
                                   {"host", where.vhost},
                                   {"heart-beat", std::to_string(std::max(timing.heart_beat_send_ms, 0)) + "," +
                                                      std::to_string(std::max(timing.heart_beat_receive_ms, 0))}};
                if (!where.login.empty()) {
                    connect["login"] = where.login;
                    connect["passcode"] = where.passcode;
                }
                send_on(l, frame_text(wire::stomp_command::CONNECT, connect));
                watched_socket reading{l};
                wire::coroutine_streambuf<coro::yield_context, watched_socket> buffer(yield, reading);
                std::istream in(&buffer);
                wire::frame_grammar grammar(client_frame_budget);
                // Stays here for the life of the connection. Reading from the stream suspends the
                // coroutine until octets arrive, and each complete frame is passed to the
                // callback.
                auto const end = grammar.parse(
                    in,
                    [&](wire::stomp_frame const& frame) {
                        // Locked for one frame at a time, so that between frames the coroutine
                        // does not keep the connection alive.
                        auto self = weak.lock();
                        if (!self || self->link_ != l) throw stop_reading();
                        self->on_frame(frame);
                    },
                    wire::mode::client);
                reason = !l->close_reason.empty() ? l->close_reason
                         : end.bad_frame          ? "a frame from the server could not be read"
                         : buffer.error()         ? buffer.error().message()
                                                  : "connection closed by the server";
            }
        } catch (stop_reading const&) {
            return;
        } catch (coro::forced_unwind const&) {
            throw;
        } catch (...) {
            reason = kerrow::error_text(std::current_exception());
            if (logger->should_log(20)) logger->stream(20) << "STOMP connection failed: " << reason << "\n";
        }
        // Does nothing if the link is already closed; otherwise it stops the timers before the
        // loss is reported.
        l->close();
        if (auto self = weak.lock()) self->lost(l, reason);
    }

    void on_frame(wire::stomp_frame const& frame) {
        if (logger_->should_log(95))
            logger_->stream(95) << "Received STOMP frame " << wire::command_text(frame.command()) << "\n";
        auto keep = shared_from_this(); // a listener may release the last lease
        switch (frame.command()) {
        case wire::stomp_command::CONNECTED: {
            // Set before anything is sent or told, so that a listener subscribing from
            // on_connected has its SUBSCRIBE sent at once. The stored subscriptions go out first,
            // then their listeners are told. This is also how they are restored after a
            // reconnection.
            state_ = state::connected;
            start_heart_beats(frame.get_header("heart-beat").value_or("0,0"));
            for (auto const& [id, r] : subscriptions_) send(frame_text(wire::stomp_command::SUBSCRIBE, r.headers));
            for (auto& listener : listeners()) tell(logger_, "connected", [&] { listener->on_connected(); });
            break;
        }
        case wire::stomp_command::MESSAGE: {
            auto sub = frame.get_header("subscription");
            auto it = sub ? subscriptions_.find(*sub) : subscriptions_.end();
            if (it == subscriptions_.end()) {
                if (logger_->should_log(95)) logger_->stream(95) << "STOMP message without a subscription dropped\n";
                break;
            }
            // The copy keeps the listener alive if it disposes its own subscription while handling
            // the message.
            auto listener = it->second.listener;
            tell(logger_, "MESSAGE", [&] { listener->on_message(to_map(frame.headers()), frame.body()); });
            break;
        }
        case wire::stomp_command::ERROR: {
            auto headers = to_map(frame.headers());
            for (auto& listener : listeners())
                tell(logger_, "ERROR", [&] { listener->on_error(headers, frame.body()); });
            break;
        }
        case wire::stomp_command::RECEIPT: {
            auto headers = to_map(frame.headers());
            for (auto& listener : listeners()) tell(logger_, "RECEIPT", [&] { listener->on_receipt(headers); });
            break;
        }
        default:
            break;
        }
    }

    // Heart-beats as agreed with the broker's CONNECTED (STOMP 1.1 rules).
    void start_heart_beats(std::string const& server_value) {
        auto l = link_;
        // CONNECTED has come, so the connect time-out must no longer fire; the same timer then
        // serves the check for incoming beats.
        l->timer.cancel();
        auto [sx, sy] = heart_beat_values(server_value);
        // Each direction needs both sides to want it, and the slower interval wins. Offering 10000
        // to a broker that answers "0,15000" gives a beat every 15000 ms and no check of incoming
        // ones, since its first number is 0.
        std::int64_t send = timing_.heart_beat_send_ms > 0 && sy > 0 ? std::max<std::int64_t>(timing_.heart_beat_send_ms, sy) : 0;
        std::int64_t receive =
            timing_.heart_beat_receive_ms > 0 && sx > 0 ? std::max<std::int64_t>(timing_.heart_beat_receive_ms, sx) : 0;
        if (send > 0) send_beat(l, std::chrono::milliseconds(send));
        if (receive > 0) {
            l->last_read = steady::now();
            check_beat(l, std::chrono::milliseconds(receive));
        }
    }

    static void send_beat(std::shared_ptr<link> const& l, std::chrono::milliseconds every) {
        l->beat.expires_after(every);
        l->beat.async_wait([weak = std::weak_ptr<link>(l), every](boost::system::error_code ec) {
            auto held = weak.lock();
            if (ec || !held || held->closed) return;
            // A non-empty queue means that a write is under way, which shows the broker as much as
            // a beat would.
            if (held->out.empty()) send_on(held, "\n");
            send_beat(held, every);
        });
    }

    static void check_beat(std::shared_ptr<link> const& l, std::chrono::milliseconds every) {
        l->timer.expires_after(every);
        l->timer.async_wait([weak = std::weak_ptr<link>(l), every](boost::system::error_code ec) {
            auto held = weak.lock();
            if (ec || !held || held->closed) return;
            // Tested once per interval, so a loss shows between two and three intervals after the
            // last octet. With 10 s and the last octet at 1 s, the check at 20 s sees 19 s and
            // goes on; the one at 30 s sees 29 s and closes.
            if (steady::now() - held->last_read > 2 * every) {
                held->close("no heart-beat from the server");
                return;
            }
            check_beat(held, every);
        });
    }

    void lost(std::shared_ptr<link> const& l, std::string const& reason) {
        if (link_ != l) return;
        // Cleared before the listeners are told, so that one which subscribes from its callback
        // starts a new attempt straight away.
        link_.reset();
        bool was_connected = state_ == state::connected;
        state_ = state::idle;
        if (logger_->should_log(50))
            logger_->stream(50) << "STOMP connection to " << where_.host << ":" << where_.port
                                << (was_connected ? " lost: " : " failed: ") << reason << "\n";
        for (auto& listener : listeners()) {
            if (was_connected)
                tell(logger_, "disconnected", [&] { listener->on_disconnected(); });
            else
                tell(logger_, "connection failed", [&] { listener->on_connection_failed(reason); });
        }
        // A state other than idle means that a listener has already started an attempt above, and
        // a delayed one must not be added to it.
        if (!policy_ || subscriptions_.empty() || state_ != state::idle) return;
        state_ = state::waiting;
        std::weak_ptr<client_connection> weak = weak_from_this();
        bool queued = kerrow::add_delayed_task(
            policy_->serializer,
            [weak] {
                if (auto self = weak.lock()) self->start();
            },
            "stomp reconnect", was_connected ? policy_->reconnect_delay : policy_->retry_interval);
        // With no task queued, staying in waiting would block for good, as subscribe starts an
        // attempt from idle only.
        if (!queued) state_ = state::idle;
    }

    boost::asio::io_context& io_;
    logger_ptr logger_;
    endpoint where_;
    std::optional<reconnect_policy> policy_;
    connection_timing timing_;
    std::map<std::string, record> subscriptions_;
    std::uint64_t next_id_ = 0;
    std::shared_ptr<link> link_;
    state state_ = state::idle;
};

} // namespace

// --- factories -----------------------------------------------------------------

connection_factory_tcp_asio::connection_factory_tcp_asio(boost::asio::io_context& io, kerrow::logger_ptr logger)
    : io_(io), logger_(std::move(logger)) {}

std::shared_ptr<filtered_connection> connection_factory_tcp_asio::create(endpoint const& where) {
    // Without a policy a lost connection rests in idle, though a later subscribe still starts a
    // new attempt.
    return create(where, std::nullopt);
}

std::shared_ptr<filtered_connection> connection_factory_tcp_asio::create(endpoint const& where,
                                                                         std::optional<reconnect_policy> policy) {
    return std::make_shared<client_connection>(io_, logger_, where, std::move(policy), timing);
}

auto_reconnection_factory::auto_reconnection_factory(std::shared_ptr<connection_factory_tcp_asio> factory,
                                                     kerrow::weak_task_serializer serializer,
                                                     kerrow::logger_ptr logger, kerrow::timedelta reconnect_delay,
                                                     kerrow::timedelta retry_interval)
    : factory_(std::move(factory)), policy_{std::move(serializer), reconnect_delay, retry_interval},
      logger_(std::move(logger)) {}

std::shared_ptr<filtered_connection> auto_reconnection_factory::create(endpoint const& where) {
    return factory_->create(where, policy_);
}

// --- endpoint manager ------------------------------------------------------------

struct endpoint_manager::state {
    struct entry {
        std::shared_ptr<filtered_connection> connection;
        std::size_t leases = 0;
    };
    // Owned by the manager and referred to weakly by the leases, so a lease that outlives the
    // manager does nothing when disposed.
    std::shared_ptr<connection_factory> factory;
    std::map<std::string, entry> connections;
};

endpoint_manager::endpoint_manager(std::shared_ptr<connection_factory> factory)
    : state_(std::make_shared<state>()) {
    state_->factory = std::move(factory);
}

endpoint_manager::~endpoint_manager() = default;

std::pair<disposable_ptr, std::shared_ptr<filtered_connection>> endpoint_manager::acquire_filtered_connection(
    std::string const& uri_text) {
    // Parsing may throw, so it comes before the map is touched and a bad text leaves no entry
    // behind.
    endpoint where = endpoint::parse(uri_text);
    std::string key = where.key();
    auto& e = state_->connections[key];
    if (!e.connection) e.connection = state_->factory->create(where);
    // Counts every acquisition, so two calls with the same key need two leases disposed before the
    // entry goes.
    ++e.leases;
    std::weak_ptr<state> weak = state_;
    auto lease = std::make_shared<kerrow::generic_disposable>([weak, key] {
        auto s = weak.lock();
        if (!s) return;
        auto it = s->connections.find(key);
        if (it == s->connections.end()) return;
        if (--it->second.leases == 0) {
            // Moved out so that the entry is erased before the connection can be destroyed at the
            // end of this block. A caller that still holds the returned pointer keeps the
            // connection open beyond its lease.
            auto last = std::move(it->second.connection);
            s->connections.erase(it);
        }
    });
    return {lease, e.connection};
}

} // namespace kerrow::protocols::stomp
