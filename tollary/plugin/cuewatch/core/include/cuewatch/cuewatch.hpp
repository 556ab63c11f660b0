#pragma once

// The take and read line server "cuewatch": an outside controller sends
// one TCP line per command ("take 12", "PAGE_LOAD 7 10:00:00:00 25"), the
// element of that id in the handler's element collection runs the command
// through the element library's command dispatcher, at once or when the
// renderer's clock shows the timecode, and the connection answers with the
// configured reply text or an "ERROR: " line. The sockets live on the
// engine's I/O context (the engine thread, between passes); every tree
// access from there takes the document lock.

#include <memory>
#include <set>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "kerrow/log/logger.hpp"
#include "kerrow/log/repeat_limiter.hpp"
#include "kerrow/protocols/accept_retry.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class cuewatch_connection;

// What the listener and its connections share. The actor owns it; the
// handlers of the sockets hold it weakly, so nothing runs for an actor
// that is gone.
struct cuewatch_listener {
    cuewatch_listener(boost::asio::io_context& io, schedule::sequencer const& engine, trevo::node handler,
                      kerrow::logger_ptr logger);

    // "error: <message>" (or the plain status) on the handler entry, under
    // the document lock.
    void set_status(std::string const& status) const;
    void remove(std::shared_ptr<cuewatch_connection> const& c);

    boost::asio::io_context& io;
    schedule::weak_sequencer engine;
    trevo::node handler;
    kerrow::logger_ptr logger;
    std::string reply_text;
    boost::asio::ip::tcp::acceptor v4;
    boost::asio::ip::tcp::acceptor v6;
    // An acceptor that failed waits here before it accepts again.
    kerrow::accept_retry retry_v4;
    kerrow::accept_retry retry_v6;
    // Connections open at most; one more is closed at once, the refusal
    // logged at most once a second.
    static constexpr std::size_t max_connections = 256;
    kerrow::repeat_limiter refusals{kerrow::timedelta::seconds(1)};
    std::set<std::shared_ptr<cuewatch_connection>> connections;
};

class cuewatch : public schedule::actor_impl, public schedule::non_reinitializable {
public:
    // Listens on `port` (IPv4, and IPv6 where it can). A port that is
    // empty, no integer or outside 0-65535 leaves an actor that never
    // listens, with the reason in `status`; a socket that cannot be opened,
    // bound or put into listening throws (the factory's "FAIL" line). Port
    // 0 takes one the system chooses, for both families.
    cuewatch(schedule::sequencer const& engine, trevo::node const& settings);
    ~cuewatch() override;

    // Nothing to do per item: all the work is on the sockets.
    void pre(schedule::item i) override;
    void run(schedule::item i) override;
    void post(schedule::item i) override;

    // The port listened on; 0 when not listening.
    unsigned short port() const;
    std::size_t connection_count() const;

private:
    std::shared_ptr<cuewatch_listener> listener_;
};

} // namespace tollary::plugin
