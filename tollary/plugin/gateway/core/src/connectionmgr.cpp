/*
 * Accepts and opens TCP connections, keeps them in a registry by actor type and id, and routes
 * messages to them until they end. A server_port thread hands accepted sockets to
 * create_connection, which takes a slot, then starts and registers the connection under
 * registry_lock_. An ended connection goes through remove_connection onto release_, where the
 * cleaner thread joins its threads and gives the slot back. Where both locks are needed,
 * registry_lock_ is taken before release_lock_, and connection threads are joined with neither
 * held. Once shutdown_ is set, nothing more is registered and the remaining connections belong to
 * shut_down_connections.
 */
#include "plexogateway/connectionmgr.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <netdb.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "kerrow/log/quote_for_log.hpp"
#include "kerrow/log/repeat_limiter.hpp"
#include "kerrow/protocols/accept_retry.hpp"
#include "kerrow/time/clock.hpp"
#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/trace_error.hpp"

namespace plexogateway {

namespace {

constexpr std::size_t traffic_cut = 2500;
constexpr std::string_view inject_marker = "__GATEWAY_INJECT_MESSAGE_ID__";

std::string pointer_text(void const* p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

void log_info(std::string const& text) {
    if (auto l = log::logger::get()) l->log(text);
}

void report_info(std::string const& text) {
    if (auto c = configurationmgr::get()) c->report_event_to_trevo(gw_trevo_log_level::info, text, "PlexoGateway", "");
}

} // namespace

// -- server port ----------------------------------------------------------------

server_port::server_port(connectionmgr& mgr, int port, std::string actor_type, std::string parser_type,
                         std::string initial_message_key)
    : mgr_(mgr), port_(port), actor_type_(std::move(actor_type)), parser_type_(std::move(parser_type)),
      initial_message_key_(std::move(initial_message_key)) {
    kerrow::net::inet_address(port_).bind(socket_);
    if (::listen(socket_.fd(), SOMAXCONN) != 0) {
        // Saved first, since building the text may change errno.
        int const e = errno;
        throw kerrow::net::socket_error(kerrow::net::oserror_message("Couldn't connect", e), e);
    }
    // Started last: accept_loop uses the members and the listening socket, and a throw above
    // leaves no thread to join.
    thread_ = std::thread([this] { accept_loop(); });
}

// Destroying a std::thread that is still joinable would end the process; close does nothing if it
// already ran.
server_port::~server_port() { close(); }

// Runs on the port's own thread until stop_ is set. Each accepted descriptor is either closed here
// or handed to create_connection, and what that throws is caught in the loop, because an exception
// leaving the thread would end the process.
void server_port::accept_loop() {
    // Every kind of trouble is logged at most once a second, with the count
    // of the lines held back: a client churning connections cannot flood
    // the log.
    kerrow::repeat_limiter failures(kerrow::timedelta::seconds(1));
    // One limiter for each kind of trouble, so a burst of one kind does not hide the first line of
    // another.
    kerrow::repeat_limiter shortages(kerrow::timedelta::seconds(1));
    kerrow::repeat_limiter refusals(kerrow::timedelta::seconds(1));
    kerrow::repeat_limiter breakdowns(kerrow::timedelta::seconds(1));
    // The text is built inside write, so a line that is held back costs no string work.
    auto paced = [](kerrow::repeat_limiter& limiter, auto const& write) {
        std::uint64_t held = 0;
        if (limiter.admit("", kerrow::get_system_clock()->monotonic(), held)) write(kerrow::held_back_text(held));
    };
    auto warn = [](std::string const& text) {
        if (auto l = log::logger::get()) l->log_warning(text);
    };
    std::string const on_port = " on port " + std::to_string(local_port());
    while (!stop_.load()) {
        std::string ip;
        int peer_port = 0;
        int const fd = socket_.accept(ip, peer_port);
        // Read straight after accept, before another call can change errno; it only has a meaning
        // when fd is negative.
        int const error = errno;
        // The accept may have returned for the wake-up connection made by close() and not for a
        // peer, so the flag is looked at before fd is used.
        if (stop_.load()) {
            kerrow::net::shutdown_and_close(fd);
            return;
        }
        if (fd < 0) {
            // Out of descriptors or memory: retrying at once would spin.
            paced(failures, [&](std::string const& held) {
                trace_error("Accepting a connection" + on_port + " failed: " + std::strerror(error) + held + "\n");
            });
            std::this_thread::sleep_for(kerrow::accept_retry::pause);
            continue;
        }
        if (!kerrow::accept_retry::leaves_reserve()) {
            // The descriptors the rest of the process needs (the document's
            // write-back among them) are not the peers' to take.
            paced(shortages, [&](std::string const& held) {
                warn("Connection from " + ip + " refused" + on_port + ": too few descriptors left" + held);
            });
            kerrow::net::shutdown_and_close(fd);
            std::this_thread::sleep_for(kerrow::accept_retry::pause);
            continue;
        }
        std::string failure;
        // Stays true when create_connection throws, so an exception is logged as a breakdown and
        // not as a refusal over the cap.
        bool admitted = true;
        try {
            auto point = std::make_shared<connectionpoint_impl>(ip);
            point->port = std::to_string(peer_port);
            point->actor_type = actor_type_;
            point->parser_type = parser_type_;
            point->initial_message_key = initial_message_key_;
            admitted = mgr_.create_connection(fd, point);
        } catch (std::exception const& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown exception";
        }
        if (!admitted) {
            paced(refusals, [&](std::string const& held) {
                warn("Connection from " + ip + " refused" + on_port + ": " +
                     std::to_string(connectionmgr::max_connections) + " connections are open" + held);
            });
        } else if (!failure.empty()) {
            // Mostly a shortage too (no thread could be started): a pause.
            paced(breakdowns, [&](std::string const& held) {
                trace_error("port_listener_loop failed: " + failure + held + "\n");
            });
            std::this_thread::sleep_for(kerrow::accept_retry::pause);
        }
    }
}

// The thread sits in a blocking accept and would not look at stop_ until a peer came, so this
// connects to the port over loopback to wake it. stop_ has to be set before that connect, or the
// loop could take the wake-up for a peer and block again. The socket is closed only after the
// join, since the thread uses it until then. A second call finds the thread already joined and
// returns.
void server_port::close() {
    if (!thread_.joinable()) return;
    stop_.store(true);
    bool woken = false;
    int const wake = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (wake >= 0) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(socket_.local_port()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        woken = ::connect(wake, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        if (!woken) trace_error(std::to_string(errno));
        kerrow::net::shutdown_and_close(wake);
    } else {
        trace_error(std::to_string(errno));
    }
    // Without the wake-up connection, shutting the listening socket down
    // ends the accept.
    if (!woken) ::shutdown(socket_.fd(), SHUT_RDWR);
    thread_.join();
    socket_.close();
}

// -- manager --------------------------------------------------------------------

connectionmgr::connectionmgr(std::shared_ptr<kerrow::task_serializer> const& serializer,
                             tollary::trevo::node const& handler, bool log_internal_messages)
    : list_(handler, serializer), log_internal_messages_(log_internal_messages) {
    // Started in the body, when the mutex, the condition variable and the list the thread uses
    // have all been constructed.
    cleaner_ = std::thread([this] { cleaner_loop(); });
}

// The order matters. With shutdown_ set first, connections that end now leave the registry alone.
// The ports close before the connections, so no accept thread is still creating one when the
// registry is emptied, and list_ is cleared once no connection is left to use it.
connectionmgr::~connectionmgr() {
    shutdown_.store(true);
    {
        std::lock_guard lock(release_lock_);
        // Set under the lock: otherwise the cleaner could test the flag, miss the notification and
        // then sleep for good, and the join below would hang.
        cleaner_stop_ = true;
        release_signal_.notify_all();
    }
    if (cleaner_.joinable()) cleaner_.join();
    shut_down_ports();
    shut_down_connections();
    // Connections the cleaner had not reached yet.
    clean_release_list();
    list_.clear();
}

std::shared_ptr<connectionmgr> connectionmgr::get() { return services::get_as<connectionmgr>(service_name); }

// Returns the port the socket reports, which differs from the argument when that is 0 and the
// system picks one. If the port cannot be set up, the exception reaches the caller and ports_ is
// unchanged.
int connectionmgr::create_port(int port, std::string const& actor_type, std::string const& parser_type,
                               std::string const& initial_message_key) {
    auto p = std::make_unique<server_port>(*this, port, actor_type, parser_type, initial_message_key);
    int const bound = p->local_port();
    ports_.push_back(std::move(p));
    return bound;
}

void connectionmgr::shut_down_ports() {
    for (auto& p : ports_) p->close();
    ports_.clear();
}

// Returns a connected descriptor that the caller owns; a failure after the socket is open closes
// it before throwing. port may be a service name or a decimal number. host is resolved to IPv4
// only, and just the first address found is tried.
int connectionmgr::client_connect(std::string const& port, std::string const& host) {
    protoent const* proto = getprotobyname("tcp");
    int const protocol = proto ? proto->p_proto : IPPROTO_TCP;
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, protocol);
    if (fd < 0) throw std::ios_base::failure("Can't create TCP/IP socket");

    int port_number = -1;
    if (servent const* service = getservbyname(port.c_str(), "tcp")) {
        port_number = ntohs(static_cast<std::uint16_t>(service->s_port));
    } else {
        int n = 0;
        // The whole text must be a number in range: "8080" gives 8080, while "80x" stops early and
        // "70000" is too large, so both leave port_number at -1 and end in the exception below.
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), n);
        if (error == std::errc() && end == port.data() + port.size() && !port.empty() && n >= 0 && n <= 65535)
            port_number = n;
    }
    if (port_number < 0) {
        kerrow::net::shutdown_and_close(fd);
        throw std::ios_base::failure("bad service/port");
    }

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
        if (found) freeaddrinfo(found);
        kerrow::net::shutdown_and_close(fd);
        throw std::ios_base::failure("didn't recognize host");
    }
    sockaddr_in to{};
    // The hints ask for AF_INET only, so ai_addr points to a sockaddr_in and the sizes match. The
    // copy is needed because the list is freed next.
    std::memcpy(&to, found->ai_addr, sizeof to);
    freeaddrinfo(found);
    to.sin_port = htons(static_cast<std::uint16_t>(port_number));
    int result = 0;
    do {
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // Kept before the close, which may overwrite errno.
        int const e = errno;
        kerrow::net::shutdown_and_close(fd);
        throw connect_error(kerrow::net::oserror_message("Couldn't connect", e), e);
    }
    return fd;
}

// False means only that the cap was reached, and the socket is then already closed. A connection
// dropped because a shut-down has begun still gives true, so the accept loop does not log it as a
// refusal.
bool connectionmgr::create_connection(int socket, connectionpoint_ptr const& point) {
    if (!slots_.try_take()) {
        kerrow::net::shutdown_and_close(socket);
        return false;
    }
    create_counted_connection(socket, point, false);
    return true;
}

// Outgoing connections can push the count past the cap, and incoming ones then wait for it to
// fall. With a cap of 3 and 3 open, one more outgoing makes 4, and create_connection refuses until
// the count is back to 2.
void connectionmgr::create_client_connection(int socket, connectionpoint_ptr const& point) {
    // Counted, but never refused.
    slots_.take();
    create_counted_connection(socket, point, true);
}

// The caller must have taken one slot already; this method only decides whether it is given back.
void connectionmgr::create_counted_connection(int socket, connectionpoint_ptr const& point, bool outgoing) {
    // The connection's slot goes back with it when it is not registered;
    // a registered one gives it back once released.
    bool registered = false;
    try {
        registered = create_connection_i(socket, point, outgoing);
    } catch (...) {
        slots_.give_back();
        throw;
    }
    if (!registered) slots_.give_back();
}

// Returns true once the connection is started and registered, false if a shut-down has begun, and
// rethrows what start threw. In the last two cases the connection is never visible to the
// look-ups.
bool connectionmgr::create_connection_i(int socket, connectionpoint_ptr const& p, bool outgoing) {
    // From here on the connection's socket buffer owns the descriptor.
    auto c = std::make_shared<connection>(socket, p, log_internal_messages_, this);
    std::exception_ptr failure;
    {
        // Started and registered under the lock, so a shut-down never meets
        // a connection that is registered but not started (start takes no
        // lock of ours). Once shutting down, the connection is dropped: its
        // destructor closes the socket.
        std::lock_guard lock(registry_lock_);
        if (shutdown_.load()) return false;
        // The inbox is empty and no thread runs yet: this put cannot block.
        if (!outgoing && !p->initial_message_key.empty()) {
            // Queued before the connection is registered, so nothing from send can get in ahead of
            // it. An unknown key or a null message queues nothing.
            auto it = initial_messages_.find(p->initial_message_key);
            if (it != initial_messages_.end() && it->second) c->put(it->second);
        }
        try {
            c->start();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            std::string const entry = std::to_string(socket);
            // The list entry is named after the descriptor, "17" for socket 17. The system reuses
            // descriptor numbers, but a newcomer needs registry_lock_ to register, and
            // remove_connection holds that lock until the old entry is off the list. The name
            // itself stays in this map and is overwritten on reuse.
            socket_entry_names_[socket] = entry;
            registry_[p->actor_type][c->id()] = c;
            std::string const text =
                std::string(outgoing ? "C==> Opened outgoing connection to remote host: '"
                                     : "C==> Opened incoming connection from remote host: '") +
                p->ip + "', remote port: '" + p->port + "', type: '" + p->actor_type + "', id: '" +
                pointer_text(c->id()) + "'.";
            log_info(text);
            report_info(text);
            // A name that comes with the connection is remembered for its address; a connection
            // without one takes the remembered name, which is empty if there is none.
            if (!p->display_name.empty())
                remote_names_[p->ip] = p->display_name;
            else
                p->display_name = remote_names_[p->ip];
            list_.add(entry, c->get_type(), c->get_remote_ip(), p->display_name);
        }
    }
    if (failure) {
        // A connection without both threads would never end on its own and
        // keep its socket: a listener that did start is stopped here,
        // outside the lock (it may be reporting a message under it), and
        // the socket goes with the connection.
        c->stop_and_join_threads();
        c.reset();
        std::rethrow_exception(failure);
    }
    return true;
}

// connection::exit calls this, possibly on one of the connection's own threads, and a thread
// cannot join itself. So the connection is only unregistered here and passed to the cleaner.
void connectionmgr::remove_connection(connection* c) {
    if (shutdown_.load() || !c) return;
    std::lock_guard lock(registry_lock_);
    // The flag may have been set while this thread waited for the lock:
    // the connection then belongs to shut_down_connections.
    if (shutdown_.load()) return;
    std::string const type = c->get_type();
    auto it = registry_.find(type);
    if (it == registry_.end()) {
        trace_error("Failed to remove connection map for connection type: " + type + "\n");
        return;
    }
    auto e = it->second.find(c->id());
    // The pointer is compared as well as the id, so a repeated removal, or an entry holding
    // another object, is traced and changes nothing.
    if (e == it->second.end() || e->second.get() != c) {
        trace_error("Warning, tried to remove connection that wasn't registered in connection manager.");
        trace_error("Failed to remove connection map for connection type: " + type + "\n");
        return;
    }
    // This reference keeps the object alive to the end of the method: the cleaner can drop its own
    // as soon as release_lock_ is free, while c is still read below.
    connection_ptr share = std::move(e->second);
    it->second.erase(e);
    {
        // Joined and deleted at once by the cleaner: an ended connection
        // holds its socket until then.
        std::lock_guard release(release_lock_);
        release_.push_back(share);
        release_signal_.notify_one();
    }
    std::string const text = "#==> Removed connection to remote host: " + c->get_remote_ip() + " type: '" + type +
                             "', id: '" + pointer_text(c->id()) + "'.";
    log_info(text);
    report_info(text);
    list_.remove(socket_entry_names_[c->get_socket()]);
}

// The slot goes back only after the threads are joined, so connections still ending count against
// the cap. A sender that got the connection from share_connection may keep the object itself alive
// until its put returns.
void connectionmgr::release(connection_ptr& c) {
    c->stop_and_join_threads();
    c.reset();
    slots_.give_back();
}

// The swap takes the whole batch and leaves release_ empty, so connections that end meanwhile wait
// for the next pass.
void connectionmgr::clean_release_list() {
    std::vector<connection_ptr> done;
    {
        std::lock_guard lock(release_lock_);
        done.swap(release_);
    }
    // Joined outside the lock: a connection ending now may be removing
    // itself (registry lock, then release lock).
    for (auto& c : done) release(c);
}

// The inner block ends before clean_release_list is called, because that takes release_lock_
// itself and would deadlock on it. The predicate also covers a connection added while the previous
// batch was being joined: the wait then returns at once.
void connectionmgr::cleaner_loop() {
    for (;;) {
        {
            std::unique_lock lock(release_lock_);
            release_signal_.wait(lock, [&] { return cleaner_stop_ || !release_.empty(); });
            if (cleaner_stop_) return;
        }
        clean_release_list();
    }
}

// The caller holds registry_lock_. It may hold it shared, hence find: operator[] would insert a
// missing socket and so write to the map. The static string gives unknown sockets a reference that
// stays valid.
std::string const& connectionmgr::entry_name_of(int socket) const {
    static std::string const none;
    auto it = socket_entry_names_.find(socket);
    return it == socket_entry_names_.end() ? none : it->second;
}

// The caller holds registry_lock_, and the bare pointer is good only for that long, since taking
// an entry out needs the lock exclusively. If several connections match, the first one in the map
// is returned.
connection* connectionmgr::get_connection(std::string const& actor_type, std::string const& remote_ip) {
    auto it = registry_.find(actor_type);
    if (it == registry_.end()) return nullptr;
    for (auto& [id, c] : it->second)
        if (c->get_remote_ip() == remote_ip) return c.get();
    return nullptr;
}

// Also called with registry_lock_ held, but the result may outlast the lock. An empty remote_port
// matches any port; with connections from ports 4001 and 4002 of one address, passing "4002" picks
// the second.
connectionmgr::connection_ptr connectionmgr::share_connection(std::string const& actor_type,
                                                              std::string const& remote_ip,
                                                              std::string const& remote_port) {
    auto it = registry_.find(actor_type);
    if (it == registry_.end()) return nullptr;
    for (auto& [id, c] : it->second)
        if (c->get_remote_ip() == remote_ip && (remote_port.empty() || c->get_remote_port() == remote_port))
            return c;
    return nullptr;
}

// False means no matching connection is registered. True means the message was put in the inbox,
// not that it has been written.
bool connectionmgr::send(message_ptr const& m, std::string const& actor_type, std::string const& remote_ip,
                         std::string const& remote_port) {
    connection_ptr c;
    {
        std::shared_lock lock(registry_lock_);
        c = share_connection(actor_type, remote_ip, remote_port);
    }
    if (!c) return false;
    // Outside the lock: a full inbox holds up this caller only, not the
    // worker's own message_sent_ok.
    c->put(m);
    return true;
}

// The targets are copied under the lock and served after it is released, so a full inbox does not
// block registration or removal. It does delay the targets after it. A connection that ends in
// between is kept alive by its copy.
void connectionmgr::send_to_all(message_ptr const& m, std::string const& actor_type) {
    std::vector<connection_ptr> targets;
    {
        std::shared_lock lock(registry_lock_);
        auto it = registry_.find(actor_type);
        if (it == registry_.end()) return;
        for (auto& [id, c] : it->second) targets.push_back(c);
    }
    for (auto& c : targets) c->put(m);
}

bool connectionmgr::does_connection_exist(std::string const& actor_type, std::string const& remote_ip) {
    std::shared_lock lock(registry_lock_);
    auto it = registry_.find(actor_type);
    if (it == registry_.end()) return false;
    for (auto& [id, c] : it->second)
        if (c->get_remote_ip() == remote_ip && c->get_type() == actor_type) return true;
    return false;
}

// An address is listed once for each connection from it, so it can repeat.
std::vector<connectionmgr::connectioninfo> connectionmgr::get_connections(std::string const& actor_type) {
    std::vector<connectioninfo> out;
    std::shared_lock lock(registry_lock_);
    auto it = registry_.find(actor_type);
    if (it == registry_.end()) return out;
    for (auto& [id, c] : it->second) out.push_back({c->get_remote_ip()});
    return out;
}

// Used for connections registered later without a name of their own; entries already in list_ are
// not touched here.
void connectionmgr::assosiate_remote_ip_with_name(std::string const& name, std::string const& remote_ip) {
    std::lock_guard lock(registry_lock_);
    remote_names_[remote_ip] = name;
}

// emplace keeps the first message stored under a key, so a second call with the same key has no
// effect.
void connectionmgr::add_initial_message(std::string const& key, message_ptr const& m) {
    std::lock_guard lock(registry_lock_);
    initial_messages_.emplace(key, m);
}

message_ptr connectionmgr::get_initial_message(std::string const& key) {
    std::shared_lock lock(registry_lock_);
    auto it = initial_messages_.find(key);
    return it == initial_messages_.end() ? nullptr : it->second;
}

// The worker calls this after writing m. k is the id the writer put in, or empty if it put in
// none; it comes separately because m itself is not changed by the write.
void connectionmgr::message_sent_ok(message_ptr const& m, std::string const& t, std::string const& ip,
                                    std::string const& k) {
    if (!m) return;
    auto l = log::logger::get();
    auto local = l ? l->get_local_logger() : nullptr;
    bool const log_it = local && local->should_log(log::level_info);
    auto cfg = configurationmgr::get();
    // Neither the look-up nor the text as it went out without a report.
    if (!log_it && !cfg) return;
    // Held to the end of the method, because c is a bare pointer into the registry.
    std::shared_lock lock(registry_lock_);
    connection* c = get_connection(t, ip);
    if (!c) return;
    std::string text = m->msg();
    if (auto at = text.find(inject_marker); at != std::string::npos) text.replace(at, inject_marker.size(), k);

    if (log_it) {
        // What a peer sent, escaped: one line per message.
        auto const escaped = [](std::string_view v) { return kerrow::escaped_for_log(v, kerrow::log_escape::text); };
        std::string line = "Sent message: {id='" + std::to_string(m->id()) + "', actor='" + escaped(t) +
                           "', message_type='" + escaped(m->message_type()) + "', destination={ip='" +
                           c->get_remote_ip() + "', port='" + c->get_remote_port() + "'}, msg='";
        // A text of 2500 bytes is logged whole, while one of 2501 is cut to 2500 and gets the
        // dots. The cut is made before escaping, so it cannot split an escape sequence, but the
        // line may come out longer than the limit.
        if (log_internal_messages_ || text.size() <= traffic_cut)
            line += escaped(text);
        else
            line.append(escaped(std::string_view(text).substr(0, traffic_cut))).append("...");
        line += "'}";
        l->log(line);
    }
    std::string const& entry = entry_name_of(c->get_socket());
    if (cfg) {
        cfg->set_attr_from_main_thread(entry, "message_sent_ok", m->message_type());
        // For this actor type the peer's address takes the place that the message's ncsid has in
        // other reports.
        if (t == "QOR-client")
            cfg->report_event_to_trevo(gw_trevo_log_level::verbose, "We sent internal message " + m->message_type(),
                                       ip, text);
        else
            cfg->report_event_to_trevo(gw_trevo_log_level::verbose, "We sent message " + m->message_type(),
                                       m->ncsid(), text);
    }
}

// The listener calls this before it dispatches the message. It writes no log line, so without a
// configurationmgr there is nothing to do and the lock is not taken.
void connectionmgr::message_received_ok(message_ptr const& m, std::string const& t, std::string const& ip) {
    if (!m) return;
    auto cfg = configurationmgr::get();
    if (!cfg) return;
    std::shared_lock lock(registry_lock_);
    connection* c = get_connection(t, ip);
    if (!c) return;
    cfg->set_attr_from_main_thread(entry_name_of(c->get_socket()), "message_received_ok", m->message_type());
    if (t == "QOR-client")
        cfg->report_event_to_trevo(gw_trevo_log_level::verbose, "We got internal message " + m->message_type(), ip,
                                   m->msg());
    else
        cfg->report_event_to_trevo(gw_trevo_log_level::verbose, "We got message " + m->message_type(), m->ncsid(),
                                   m->msg());
}

// Only asks the connections to stop: nothing is joined and the registry keeps its entries for
// shut_down_connections. Taking the lock exclusively waits for a registration under way, so that
// connection is signalled too, and later ones see the flag and are dropped.
void connectionmgr::signal_shutdown_to_connections() {
    std::lock_guard lock(registry_lock_);
    shutdown_.store(true);
    for (auto& [type, map] : registry_)
        for (auto& [id, c] : map) c->signal_shutdown();
}

// After the swap the look-ups find nothing. Connections that remove_connection had already moved
// to release_ are not in the registry, so none is released twice and each slot goes back once.
void connectionmgr::shut_down_connections() {
    std::map<std::string, type_map> all;
    {
        std::lock_guard lock(registry_lock_);
        shutdown_.store(true);
        all.swap(registry_);
    }
    // Joined outside the lock: a connection thread waiting for it in
    // remove_connection gets it, finds the flag and returns.
    for (auto& [type, map] : all)
        for (auto& [id, c] : map) release(c);
}

} // namespace plexogateway
