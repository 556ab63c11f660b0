#include "kerrow/curl_core.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "kerrow/curl/easy.hpp"
#include "kerrow/curl/multi.hpp"
#include "kerrow/log/logger.hpp"

namespace kerrow {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Orders easy handles by the libcurl handle they wrap, so that a view made
// over the same CURL* finds the entry of the owning wrapper.
struct by_curl_handle {
    using is_transparent = void;
    static CURL* key(std::shared_ptr<curl::easy> const& e) noexcept { return e->handle(); }
    static CURL* key(CURL* h) noexcept { return h; }
    template <class A, class B> bool operator()(A const& a, B const& b) const noexcept {
        return std::less<CURL*>()(key(a), key(b));
    }
};

std::atomic<std::uint64_t> next_driver_id{1};

// Writes one message at level 20, when the logger takes it.
template <class... Parts> void log_error(logger_base& logger, Parts const&... parts) {
    if (!logger.should_log(20)) return;
    auto line = logger.stream(20);
    (line << ... << parts);
}

} // namespace

class curl_core::impl {
public:
    using easy_ptr = std::shared_ptr<curl::easy>;

    impl(std::shared_ptr<logger_base> const& log, asio::io_context& io);
    ~impl();

    void add(easy_ptr const& easy, completion const& done);
    void remove(easy_ptr const& easy);

    // libcurl callbacks, all called inside the strand.
    int handle_socket(curl::easy& easy, curl_socket_t socket, int what, void* socketp);
    int handle_timer(curl::multi& multi, long timeout_ms);
    int set_socket_options(curl_socket_t socket, curlsocktype purpose);
    curl_socket_t open_socket(std::weak_ptr<curl::easy> const& easy, curlsocktype purpose, curl_sockaddr* address);
    int close_socket(std::weak_ptr<curl::easy> const& easy, curl_socket_t socket);

    // Members in this order; the destructor takes them down explicitly
    // where the order matters (see ~impl).
    std::deque<easy_ptr> released;
    std::map<easy_ptr, int, by_curl_handle> socket_counts;
    // Per socket (libcurl's number): the easy handle that opened it and the
    // inode that identifies the socket.
    struct socket_info {
        easy_ptr easy;
        ino_t inode = 0;
    };
    std::unordered_map<curl_socket_t, socket_info> socket_infos;
    std::vector<curl_socket_t> removed; // sockets withdrawn during the running libcurl call
    std::optional<curl::multi> multi;
    std::shared_ptr<logger_base> logger;
    asio::io_context& io;
    asio::strand<asio::io_context::executor_type> strand;
    std::mutex mutex; // guards `callbacks` only
    std::map<easy_ptr, completion, by_curl_handle> callbacks;
    std::unordered_map<curl_socket_t, std::shared_ptr<bool>> read_waits;
    std::unordered_map<curl_socket_t, std::shared_ptr<bool>> write_waits;
    asio::steady_timer timer;
    std::shared_ptr<bool> timer_alive;
    std::shared_ptr<bool> alive;
    std::unordered_map<curl_socket_t, std::shared_ptr<asio::ip::udp::socket>> udp_sockets;
    std::unordered_map<curl_socket_t, std::shared_ptr<asio::ip::tcp::socket>> tcp_sockets;
    std::uint64_t driver_id = next_driver_id++;

private:
    void socket_action(curl_socket_t socket, int event_mask);
    void check_multi_info();
    void start_read_wait(curl_socket_t socket);
    void start_write_wait(curl_socket_t socket);
    void stop_read_wait(curl_socket_t socket);
    void stop_write_wait(curl_socket_t socket);
    void start_wait(curl_socket_t socket, bool readable);
    template <class Socket>
    void wait_on(curl_socket_t socket, std::shared_ptr<Socket> const& s, std::shared_ptr<bool> const& flag,
                 bool readable);
    bool on_ready(curl_socket_t socket, bool readable, error_code const& error);
    bool drop_socket(curl_socket_t socket);
    void reap_closed_sockets();
    // Ends a libcurl call: sockets it closed on its own, then the easy
    // handles queued for release.
    void after_libcurl_call() {
        reap_closed_sockets();
        released.clear();
    }
    void post_completion(completion const& done, std::shared_ptr<curl::easy> const& view, CURLcode code);
};

curl_core::impl::impl(std::shared_ptr<logger_base> const& log, asio::io_context& io_)
    : multi(std::in_place), logger(log), io(io_), strand(asio::make_strand(io_)), timer(io_),
      alive(std::make_shared<bool>(true)) {
    multi->set_socket_function([this](curl::easy& e, curl_socket_t s, int what, void* p) {
        return handle_socket(e, s, what, p);
    });
    multi->set_timer_function([this](curl::multi& m, long ms) { return handle_timer(m, ms); });
}

curl_core::impl::~impl() {
    *alive = false; // queued add and remove operations now do nothing
    {
        std::lock_guard lock(mutex);
        callbacks.clear(); // no further completion is posted
    }
    if (timer_alive) *timer_alive = false;
    timer.cancel();
    tcp_sockets.clear();
    udp_sockets.clear();
    // libcurl closes its cached connections here, through the socket and
    // close-socket callbacks, which still find every map they use.
    multi.reset();
    // `released`, the last member to go, drops the core's last references
    // to easy handles.
}

// --- adding and removing ------------------------------------------------

void curl_core::impl::add(easy_ptr const& easy, completion const& done) {
    if (easy->socket_driver() != driver_id) {
        std::weak_ptr<curl::easy> weak = easy;
        easy->set_sockopt_function([this](curl_socket_t s, curlsocktype p) { return set_socket_options(s, p); });
        easy->set_opensocket_function(
            [this, weak](curlsocktype p, curl_sockaddr* a) { return open_socket(weak, p, a); });
        easy->set_closesocket_function([this, weak](curl_socket_t s) { return close_socket(weak, s); });
        easy->set_socket_driver(driver_id);
    }
    {
        std::lock_guard lock(mutex);
        auto it = callbacks.find(easy->handle());
        if (it != callbacks.end()) {
            log_error(*logger, "Unexpected behavior in curl_core. curl handle re-added.\n");
            it->second = done;
        } else {
            callbacks.emplace(easy, done);
        }
    }
    asio::dispatch(strand, [this, easy, flag = alive]() {
        if (!*flag) return;
        CURLMcode rc = curl_multi_add_handle(multi->handle(), easy->handle());
        if (rc != CURLM_OK) {
            log_error(*logger, "Error in curl_core while adding a transfer: ", curl_multi_strerror(rc), "\n");
            // A handle added twice still has its first transfer, which will
            // complete; any other refusal would leave the caller waiting
            // forever, so it completes as a failed transfer.
            if (rc != CURLM_ADDED_ALREADY) {
                std::lock_guard lock(mutex);
                auto it = callbacks.find(easy->handle());
                if (it != callbacks.end()) post_completion(it->second, easy, CURLE_FAILED_INIT);
            }
        }
        after_libcurl_call();
    });
}

void curl_core::impl::remove(easy_ptr const& easy) {
    {
        std::lock_guard lock(mutex);
        auto it = callbacks.find(easy->handle());
        if (it != callbacks.end()) callbacks.erase(it);
    }
    asio::dispatch(strand, [this, easy, flag = alive]() {
        if (!*flag) return;
        CURLMcode rc = curl_multi_remove_handle(multi->handle(), easy->handle());
        if (rc != CURLM_OK)
            log_error(*logger, "Error in curl_core while removing a transfer: ", curl_multi_strerror(rc), "\n");
        after_libcurl_call();
    });
}

// --- libcurl callbacks --------------------------------------------------

int curl_core::impl::handle_socket(curl::easy&, curl_socket_t socket, int what, void*) {
    switch (what) {
    case CURL_POLL_IN:
        start_read_wait(socket);
        stop_write_wait(socket);
        break;
    case CURL_POLL_OUT:
        start_write_wait(socket);
        stop_read_wait(socket);
        break;
    case CURL_POLL_INOUT:
        start_read_wait(socket);
        start_write_wait(socket);
        break;
    case CURL_POLL_REMOVE:
        stop_read_wait(socket);
        stop_write_wait(socket);
        removed.push_back(socket);
        break;
    default:
        break;
    }
    return 0;
}

int curl_core::impl::handle_timer(curl::multi&, long timeout_ms) {
    if (timer_alive) *timer_alive = false;
    timer.cancel();
    if (timeout_ms == -1) return 0;
    timer_alive = std::make_shared<bool>(true);
    auto flag = timer_alive;
    if (timeout_ms == 0) {
        // Never inside libcurl's own call: after it has returned.
        asio::post(strand, [this, flag]() {
            if (*flag) socket_action(CURL_SOCKET_TIMEOUT, 0);
        });
        return 0;
    }
    // A monotonic clock: a change of the wall clock does not move libcurl's
    // time-outs.
    timer.expires_after(std::chrono::milliseconds(timeout_ms));
    timer.async_wait(asio::bind_executor(strand, [this, flag, log = logger](error_code const& error) {
        if (!*flag) return;
        if (!error)
            socket_action(CURL_SOCKET_TIMEOUT, 0);
        else
            log_error(*log, "Timeout error: ", error.message(), "\n");
    }));
    return 0;
}

// libcurl connects the socket itself (non-blocking, on the socket opened
// below): its own connect check then reads the real outcome, applies its
// connect time-out and moves on to the next address on failure.
int curl_core::impl::set_socket_options(curl_socket_t, curlsocktype) { return CURL_SOCKOPT_OK; }

// Every socket exists twice: the asio socket keeps its own descriptor, and
// libcurl gets a duplicate of it. libcurl closes a socket whose connect is
// still in progress when its transfer is removed with its own close()
// instead of the close-socket callback; with a duplicate that close can
// never hit a descriptor of ours, and reap_closed_sockets finds out.
curl_socket_t curl_core::impl::open_socket(std::weak_ptr<curl::easy> const& weak, curlsocktype,
                                           curl_sockaddr* address) {
    auto easy = weak.lock();
    if (!easy) return CURL_SOCKET_BAD;
    // Dropped after the running libcurl call, never inside this callback.
    released.push_back(easy);

    int family = address->family;
    int type = address->socktype & ~(SOCK_NONBLOCK | SOCK_CLOEXEC);
    if ((family != AF_INET && family != AF_INET6) || (type != SOCK_STREAM && type != SOCK_DGRAM))
        return CURL_SOCKET_BAD;

    error_code ec;
    std::shared_ptr<asio::ip::tcp::socket> tcp;
    std::shared_ptr<asio::ip::udp::socket> udp;
    int ours = -1;
    if (type == SOCK_STREAM) {
        tcp = std::make_shared<asio::ip::tcp::socket>(io);
        tcp->open(family == AF_INET ? asio::ip::tcp::v4() : asio::ip::tcp::v6(), ec);
        if (!ec) tcp->non_blocking(true, ec);
        if (!ec) ours = tcp->native_handle();
    } else {
        udp = std::make_shared<asio::ip::udp::socket>(io);
        udp->open(family == AF_INET ? asio::ip::udp::v4() : asio::ip::udp::v6(), ec);
        if (!ec) udp->non_blocking(true, ec);
        if (!ec) ours = udp->native_handle();
    }
    struct stat st {};
    if (ours < 0 || ::fstat(ours, &st) != 0) return CURL_SOCKET_BAD;
    // Close-on-exec: not inherited by programs the server starts.
    ::fcntl(ours, F_SETFD, ::fcntl(ours, F_GETFD) | FD_CLOEXEC);
    curl_socket_t theirs = ::fcntl(ours, F_DUPFD_CLOEXEC, 0);
    if (theirs < 0) return CURL_SOCKET_BAD;

    // An entry under the same number is one that libcurl closed on its own.
    drop_socket(theirs);
    if (tcp)
        tcp_sockets[theirs] = std::move(tcp);
    else
        udp_sockets[theirs] = std::move(udp);
    socket_infos[theirs] = socket_info{easy, st.st_ino};
    ++socket_counts[easy];
    return theirs;
}

int curl_core::impl::close_socket(std::weak_ptr<curl::easy> const& weak, curl_socket_t socket) {
    auto easy = weak.lock();
    if (!easy) return 1;
    // The close-socket function that is running lives in this easy handle:
    // the reference goes only after the libcurl call has returned.
    released.push_back(easy);
    bool counted = drop_socket(socket);
    ::close(socket); // libcurl's duplicate
    return counted ? 0 : 1;
}

// Forgets a socket: closes our descriptor, withdraws its waits and lowers
// the count of the easy handle that opened it. Returns whether it was
// counted.
bool curl_core::impl::drop_socket(curl_socket_t socket) {
    tcp_sockets.erase(socket);
    udp_sockets.erase(socket);
    stop_read_wait(socket);
    stop_write_wait(socket);
    auto info = socket_infos.find(socket);
    if (info == socket_infos.end()) return false;
    easy_ptr easy = std::move(info->second.easy);
    socket_infos.erase(info);
    auto it = socket_counts.find(easy->handle());
    if (it == socket_counts.end()) return false;
    if (--it->second == 0) {
        socket_counts.erase(it);
        released.push_back(std::move(easy)); // dropped after the libcurl call
    }
    return true;
}

// After a libcurl call: the sockets it stopped watching in that call, and
// that it closed without the callback, are dropped.
void curl_core::impl::reap_closed_sockets() {
    for (curl_socket_t socket : removed) {
        auto info = socket_infos.find(socket);
        if (info == socket_infos.end()) continue;
        struct stat st {};
        if (::fstat(socket, &st) != 0 || st.st_ino != info->second.inode) drop_socket(socket);
    }
    removed.clear();
}

// --- readiness waits ----------------------------------------------------

void curl_core::impl::start_read_wait(curl_socket_t socket) { start_wait(socket, true); }
void curl_core::impl::start_write_wait(curl_socket_t socket) { start_wait(socket, false); }

void curl_core::impl::start_wait(curl_socket_t socket, bool readable) {
    auto& waits = readable ? read_waits : write_waits;
    auto it = waits.find(socket);
    if (it != waits.end() && *it->second) return; // a wanted wait is pending
    auto flag = std::make_shared<bool>(true);
    if (auto u = udp_sockets.find(socket); u != udp_sockets.end()) {
        waits[socket] = flag;
        wait_on(socket, u->second, flag, readable);
    } else if (auto t = tcp_sockets.find(socket); t != tcp_sockets.end()) {
        waits[socket] = flag;
        wait_on(socket, t->second, flag, readable);
    }
}

template <class Socket>
void curl_core::impl::wait_on(curl_socket_t socket, std::shared_ptr<Socket> const& s,
                              std::shared_ptr<bool> const& flag, bool readable) {
    std::weak_ptr<Socket> weak = s;
    auto handler = [this, socket, weak, flag, readable](error_code const& error) {
        // Checked before touching the core: a closed socket or a withdrawn
        // wait may outlive it.
        if (weak.expired() || error == asio::error::operation_aborted || !*flag) return;
        if (!on_ready(socket, readable, error)) return;
        // Wait again unless libcurl withdrew the wait during the action (a
        // wait it restarted has a flag of its own).
        if (*flag)
            if (auto again = weak.lock()) wait_on(socket, again, flag, readable);
    };
    s->async_wait(readable ? Socket::wait_read : Socket::wait_write, asio::bind_executor(strand, std::move(handler)));
}

// Returns whether the socket is still worth waiting on.
bool curl_core::impl::on_ready(curl_socket_t socket, bool readable, error_code const& error) {
    if (error) {
        log_error(*logger, readable ? "Error in curl_core while reading: " : "Error in curl_core while writing: ",
                  error.message(), "\n");
        socket_action(socket, CURL_CSELECT_ERR);
        return false;
    }
    socket_action(socket, readable ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
    return true;
}

void curl_core::impl::stop_read_wait(curl_socket_t socket) {
    if (auto it = read_waits.find(socket); it != read_waits.end()) {
        *it->second = false;
        read_waits.erase(it);
    }
}

void curl_core::impl::stop_write_wait(curl_socket_t socket) {
    if (auto it = write_waits.find(socket); it != write_waits.end()) {
        *it->second = false;
        write_waits.erase(it);
    }
}


// --- driving libcurl ----------------------------------------------------

void curl_core::impl::socket_action(curl_socket_t socket, int event_mask) {
    int running = 0;
    CURLMcode rc;
    do {
        rc = curl_multi_socket_action(multi->handle(), socket, event_mask, &running);
    } while (rc == CURLM_CALL_MULTI_PERFORM);
    if (rc != CURLM_OK) log_error(*logger, "Error in curl_core: ", curl_multi_strerror(rc), "\n");
    check_multi_info();
    after_libcurl_call();
}

void curl_core::impl::check_multi_info() {
    for (;;) {
        auto [code, view] = multi->info_read();
        if (!view) return;
        std::lock_guard lock(mutex);
        auto it = callbacks.find(view->handle());
        if (it != callbacks.end()) post_completion(it->second, view, code);
    }
}

void curl_core::impl::post_completion(completion const& done, std::shared_ptr<curl::easy> const& easy,
                                      CURLcode code) {
    // A view, so the completion never holds the caller's handle.
    auto view = easy->owned() ? std::make_shared<curl::easy>(easy->handle()) : easy;
    asio::post(io, [done, view, code, log = logger]() {
        try {
            done(*view, code);
        } catch (std::exception const& e) {
            log_error(*log, "Exception in HTTP transfer completion: ", e.what(), "\n");
        } catch (curl::easy_exception const& e) {
            log_error(*log, "Exception in HTTP transfer completion: ", e.message, "\n");
        } catch (curl::multi_exception const& e) {
            log_error(*log, "Exception in HTTP transfer completion: ", e.message, "\n");
        } catch (...) {
            log_error(*log, "Unknown exception in HTTP transfer completion.\n");
        }
    });
}

// --- the handle -----------------------------------------------------------

curl_core::curl_core(std::shared_ptr<logger_base> logger, asio::io_context& io)
    : logger_(std::move(logger)), io_(io) {}

curl_core::~curl_core() {
    impl_.reset();
    logger_.reset();
}

curl_core::impl& curl_core::get_impl() {
    if (!impl_) impl_ = std::make_unique<impl>(logger_, io_);
    return *impl_;
}

void curl_core::add_handle(std::shared_ptr<curl::easy> const& easy, completion const& done) {
    get_impl().add(easy, done);
}

void curl_core::remove_handle(std::shared_ptr<curl::easy> const& easy) { get_impl().remove(easy); }

curl::multi& curl_core::native_handle() { return *get_impl().multi; }

} // namespace kerrow
