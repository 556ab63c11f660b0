// The session groups of route_stalls_bench: many STOMP sessions and
// WebSocket clients that each have a change's event or feed.

#include "route_stalls.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace route_stalls {

namespace {

// -- STOMP cases --------------------------------------------------------------------------

// Sessions on the STOMP server, each subscribed once to `destination`, read
// by one thread over epoll; every frame kept with the moment it came.
class stomp_subscribers {
public:
    stomp_subscribers(int port, int count, std::string const& destination, std::string const& baseurl)
        : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
        for (int i = 0; i < count; ++i) {
            int const fd = connect_to(port);
            if (fd < 0) throw std::runtime_error("STOMP session " + std::to_string(i) + " cannot connect");
            sessions_.push_back(std::make_unique<session>());
            sessions_.back()->fd = fd;
            std::string const frames = "CONNECT\naccept-version:1.2\nhost:127.0.0.1\nheart-beat:0,0\n\n" +
                                       std::string(1, '\0') + "SUBSCRIBE\nid:s" + std::to_string(i) +
                                       "\ndestination:" + destination + "\nbaseurl:" + baseurl + "\n\n" +
                                       std::string(1, '\0');
            if (!send_all(fd, frames)) throw std::runtime_error("STOMP session " + std::to_string(i) + " refused");
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.ptr = sessions_.back().get();
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~stomp_subscribers() {
        stop_ = true;
        thread_.join();
        for (auto& s : sessions_) ::close(s->fd);
        ::close(epoll_);
    }
    // The moment the last session had a frame holding `marker` (without
    // `absent`, when given) that came at or after `after` (each session's
    // first such frame); throws after `limit`.
    clock_type::time_point all_have(std::string const& marker, clock_type::time_point after,
                                    std::string const& absent = {}, seconds limit = seconds(60)) {
        auto const until = clock_type::now() + limit;
        for (;;) {
            clock_type::time_point last = after;
            std::size_t missing = 0;
            {
                std::lock_guard lock(mutex_);
                for (auto const& s : sessions_) {
                    auto const f = std::find_if(s->frames.begin(), s->frames.end(), [&](auto const& frame) {
                        return frame.first >= after && frame.second.find(marker) != std::string::npos &&
                               (absent.empty() || frame.second.find(absent) == std::string::npos);
                    });
                    if (f == s->frames.end()) ++missing;
                    else last = std::max(last, f->first);
                }
            }
            if (missing == 0) return last;
            if (clock_type::now() > until) {
                std::lock_guard lock(mutex_);
                auto const& frames = sessions_.front()->frames;
                throw std::runtime_error(std::to_string(missing) + " STOMP sessions never had \"" + marker +
                                         "\"; the first session's last frame: " +
                                         (frames.empty() ? "none" : frames.back().second.substr(0, 1500)));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    struct session {
        int fd = -1;
        std::string pending;
        std::vector<std::pair<clock_type::time_point, std::string>> frames;
    };
    void run() {
        epoll_event events[64];
        char block[65536];
        while (!stop_) {
            int const n = ::epoll_wait(epoll_, events, 64, 50);
            for (int i = 0; i < n; ++i) {
                auto* s = static_cast<session*>(events[i].data.ptr);
                ssize_t const got = ::recv(s->fd, block, sizeof block, 0);
                if (got <= 0) {
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, s->fd, nullptr);
                    continue;
                }
                auto const now = clock_type::now();
                std::lock_guard lock(mutex_);
                s->pending.append(block, static_cast<std::size_t>(got));
                for (std::size_t end; (end = s->pending.find('\0')) != std::string::npos;) {
                    s->frames.emplace_back(now, s->pending.substr(0, end));
                    s->pending.erase(0, end + 1);
                }
            }
        }
    }

    int epoll_;
    std::vector<std::unique_ptr<session>> sessions_;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Reads one frame (up to its NUL) into `frame`, the heart-beats' line ends
// before it passed over; false when the connection ended.
bool read_frame(int fd, std::string& frame) {
    frame.clear();
    for (char c;;) {
        if (::recv(fd, &c, 1, 0) != 1) return false;
        if (c == '\0') return true;
        if (frame.empty() && c == '\n') continue;
        frame += c;
    }
}

std::string const fanout_profile = "/state/profiles/main";

// The document of the STOMP group: a profile with one channel whose member
// names a renderer handler (nothing listens on its port: the channel state
// does not wait for it), a graphic element, the activation and the take.
std::string stomp_body() {
    return "<a k=\"0\">text</a>"
           "<state><profiles><entry name=\"main\"><entry name=\"execution_groups\"><entry name=\"program\">"
           "<entry name=\"m\"><entry name=\"plexo\">plexo</entry></entry></entry></entry></entry></profiles></state>"
           "<storage><entry name=\"playlist\"><entry name=\"elements\"/></entry>"
           "<entry name=\"lib\"><entry name=\"lower\"><entry name=\"plexo\"><entry name=\"load\">scene</entry>"
           "<entry name=\"front\"><entry name=\"scene\">LOWER</entry></entry></entry></entry></entry>"
           "<element name=\"el0\"><entry name=\"templates\"><t>/storage/lib/lower</t></entry></element></storage>"
           "<runs><entry name=\"activate\"><rundown_observer name=\"activate\"><action>activate</action>"
           "<playlist>/storage/playlist</playlist><profile>" +
           fanout_profile +
           "</profile></rundown_observer></entry>"
           "<entry name=\"take\"><lanewatch name=\"lw\" instance=\"lanewatch\"/></entry></runs>";
}

std::string stomp_handlers() {
    return "<handler type=\"plexo\" name=\"plexo\"><host>127.0.0.1</host><port>" + std::to_string(free_port()) +
           "</port></handler>";
}

// A STOMP session of its own: CONNECT sent and CONNECTED read; -1 when
// it is not answered.
int stomp_session(int port) {
    int const fd = connect_to(port);
    if (fd < 0) return -1;
    std::string frame;
    if (!send_all(fd, "CONNECT\naccept-version:1.2\nhost:127.0.0.1\nheart-beat:0,0\n\n" + std::string(1, '\0')) ||
        !read_frame(fd, frame) || frame.rfind("CONNECTED", 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

constexpr int held_subscriptions = 16000;

// A session holding 16,000 subscriptions (over 64 destinations nothing
// publishes to, the last with a receipt, read before the try) ends: answered
// when a new session's CONNECT is; the window runs on while the server lets
// the old one go.
bench_case session_end_case() {
    bench_case c = named("stomp_session_end_16k", "stomp");
    c.run = [](servers const& s, int) {
        int const fd = stomp_session(s.stomp);
        if (fd < 0) throw std::runtime_error("the STOMP session was not answered");
        std::string frames;
        for (int i = 0; i < held_subscriptions; ++i)
            frames += "SUBSCRIBE\nid:h" + std::to_string(i) + "\ndestination:/held" + std::to_string(i % 64) + "\n\n" +
                      std::string(1, '\0');
        frames += "SUBSCRIBE\nid:last\ndestination:/held0\nreceipt:held\n\n" + std::string(1, '\0');
        std::string frame;
        if (!send_all(fd, frames) || !read_frame(fd, frame) || frame.rfind("RECEIPT", 0) != 0) {
            ::close(fd);
            throw std::runtime_error("the subscriptions had no receipt: " + frame.substr(0, 80));
        }
        timing t;
        t.from = clock_type::now();
        ::close(fd);
        int const next = stomp_session(s.stomp);
        t.answered = clock_type::now();
        if (next < 0) throw std::runtime_error("a new STOMP session was not answered");
        ::close(next);
        hold_window(t, t.from);
        return t;
    };
    return c;
}

std::vector<bench_case> stomp_cases() {
    // 1,000 sessions subscribed to the profile's feed; each try changes the
    // channel, and is answered when every session has the feed that shows it.
    auto subscribers = std::make_shared<std::unique_ptr<stomp_subscribers>>();
    bench_case c = named("stomp_profile_fanout_1k", "stomp");
    c.warm_up = [subscribers](servers const& s) {
        std::string const destination = "/state/profile/%2Fstate%2Fprofiles%2Fmain";
        // A session subscribed before the activation has its feed then,
        // one subscribed after it at once.
        auto const from = clock_type::now();
        // A header's ":" is written "\c" in STOMP 1.2.
        *subscribers = std::make_unique<stomp_subscribers>(s.stomp, 1000, destination, "http\\c//base.test/api");
        worker(s.control).must("schedule /runs/activate {0} {0} {0} {0}");
        (*subscribers)->all_have("<title>program</title>", from);
    };
    c.run = [subscribers](servers const& s, int k) {
        // A take on even tries, an out on odd ones: the feed shows the
        // graphic layer, then no longer.
        bool const take = k % 2 == 0;
        std::string const graphic = "<state:layer name=\"middle\" type=\"graphic\"/>";
        worker w(s.control);
        timing t;
        t.from = clock_type::now();
        w.must(std::string("schedule /runs/take {0} {0} {0} {0} command ") + (take ? "take" : "out") +
               " element /storage/el0 profile " + fanout_profile + " channel program");
        t.answered = t.settled = take ? (*subscribers)->all_have(graphic, t.from)
                                      : (*subscribers)->all_have("<feed ", t.from, graphic);
        return t;
    };
    c.finish = [subscribers] { subscribers->reset(); };
    return {c, session_end_case()};
}


// -- WebSocket cases ----------------------------------------------------------------------

// The websocket group: a control server of its own for the bridge's side
// (the probe stays on the first one) and a WebSocket bridge in front of
// it; their ports are chosen with the group's handlers, each time the
// scheduler starts.
int& ws_bridge_port() {
    static int port = 0;
    return port;
}

std::string ws_handlers() {
    int const control = free_port();
    ws_bridge_port() = free_port();
    return "<handler type=\"twiglet\" name=\"twiglet_ws\"><port>" + std::to_string(control) +
           "</port></handler><handler type=\"websocket\" name=\"bench_websocket\"><port>" +
           std::to_string(ws_bridge_port()) + "</port><local_port>" + std::to_string(control) +
           "</local_port></handler>";
}

std::string ws_body() { return "<a k=\"0\">text</a><t>x</t><box/>"; }

// WebSocket clients of the bridge, each with a Pennork session that has
// events: python3-websockets in a process of its own (bench/ws_clients.py),
// asked when all of them have had a marker.
class ws_clients {
public:
    ws_clients(int port, int count) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
        pid_ = spawn({"/usr/bin/python3", TOLLARY_SOURCE_DIR "/bench/ws_clients.py", std::to_string(port),
                      std::to_string(count)},
                     in[0], out[1]);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        auto const first = next_line();
        if (first.empty() || first[0] != "ready")
            throw std::runtime_error("the WebSocket clients did not start: " + (first.empty() ? "" : join(first)));
    }
    ~ws_clients() {
        ::close(to_);
        wait_exit(pid_);
        ::close(from_);
    }
    // Tells the clients to look for `marker` from now on; `all_had` then
    // answers when the last one had it.
    void expect(std::string const& marker) {
        std::string const line = "wait " + marker + "\n";
        if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("the WebSocket clients ended");
        auto const f = next_line();
        if (f.size() != 2 || f[0] != "waiting" || f[1] != marker)
            throw std::runtime_error("the WebSocket clients answered " + join(f));
    }
    clock_type::time_point all_had(std::string const& marker) {
        auto const f = next_line();
        if (f.size() != 3 || f[0] != "seen" || f[1] != marker)
            throw std::runtime_error("the WebSocket clients answered " + join(f));
        // time.monotonic() and steady_clock read the same clock.
        return clock_type::time_point(
            std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(std::stod(f[2]))));
    }

private:
    // A line of the clients' output as its blank-separated words; none
    // when it ended.
    std::vector<std::string> next_line() {
        std::size_t end;
        while ((end = pending_.find('\n')) == std::string::npos) {
            char block[4096];
            ssize_t const n = ::read(from_, block, sizeof block);
            if (n <= 0) return {};
            pending_.append(block, static_cast<std::size_t>(n));
        }
        std::vector<std::string> words;
        std::string word;
        for (char c : pending_.substr(0, end) + " ") {
            if (c != ' ') {
                word += c;
            } else if (!word.empty()) {
                words.push_back(std::move(word));
                word.clear();
            }
        }
        pending_.erase(0, end + 1);
        return words;
    }
    static std::string join(std::vector<std::string> const& f) {
        std::string s;
        for (auto const& x : f) s += (s.empty() ? "" : " ") + x;
        return s;
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string pending_;
};

// A command whose event every client has had once it saw `marker`.
// `answer`: the answer's fields after "ok".
timing ws_try(servers const& s, ws_clients& clients, std::string const& command, std::string const& marker,
              std::vector<std::string>* answer = nullptr) {
    clients.expect(marker);
    worker w(s.control);
    timing t;
    t.from = clock_type::now();
    auto const r = w.ask(command);
    if (r.size() < 2 || r[1] != "ok")
        throw std::runtime_error("refused: " + command.substr(0, 80) + (r.size() > 1 ? " -> " + r[1] : ""));
    if (answer) answer->assign(r.begin() + 2, r.end());
    t.answered = t.settled = std::max(clock_type::now(), clients.all_had(marker));
    return t;
}

constexpr int ws_client_count = 100;

// 100 WebSocket clients with events; answered when every one has the
// change's event.
bench_case ws_case(std::string name, std::function<void(servers const&, ws_clients&, int, timing&)> run) {
    auto clients = std::make_shared<std::unique_ptr<ws_clients>>();
    bench_case c = named(std::move(name), "websocket");
    c.warm_up = [clients](servers const&) {
        // The bridge listens once its handler has started, after the
        // control port.
        if (!wait_listening(ws_bridge_port(), seconds(30))) throw std::runtime_error("the bridge never listened");
        *clients = std::make_unique<ws_clients>(ws_bridge_port(), ws_client_count);
    };
    c.run = [clients, run](servers const& s, int k) {
        timing t;
        run(s, **clients, k, t);
        return t;
    };
    c.finish = [clients] { clients->reset(); };
    return c;
}

std::vector<bench_case> ws_cases() {
    std::vector<bench_case> cases;
    // A text of 1 MiB whose end names the try.
    cases.push_back(ws_case("ws_set_text_1mb_100", [](servers const& s, ws_clients& clients, int k, timing& t) {
        std::string const marker = "endoftext" + std::to_string(k);
        std::string text(1u << 20, 'x');
        text.replace(text.size() - marker.size(), marker.size(), marker);
        t = ws_try(s, clients, "set text /t " + counted(text), marker);
    }));
    // An element of 10,000 children (0.23 MB) whose last child names the
    // try; taken out again after the try.
    cases.push_back(ws_case("ws_insert_10k_100", [](servers const& s, ws_clients& clients, int k, timing& t) {
        std::string const marker = "lastchild" + std::to_string(k);
        std::string xml = children("w", 10000);
        xml.insert(xml.size() - 4, "<i name=\"" + marker + "\"/>");
        std::vector<std::string> answer;
        t = ws_try(s, clients, "insert /box/w last " + counted(xml), marker, &answer);
        if (answer.empty()) throw std::runtime_error("the insert named no element");
        std::string const path = "/box/" + answer[0];
        std::string const gone = "deleted" + std::to_string(k);
        clients.expect(gone);
        auto const r = worker(s.control).ask("delete " + path);
        if (r.size() < 2 || r[1] != "ok")
            throw std::runtime_error("delete " + path + ": " + (r.size() > 2 ? r[1] + " " + r[2] : "no answer"));
        worker(s.control).must("set text /t " + gone);
        clients.all_had(gone);
    }));
    return cases;
}

} // namespace

group stomp_group() { return {"stomp", stomp_body, stomp_handlers, false, true, seconds(120), stomp_cases()}; }

group websocket_group() { return {"websocket", ws_body, ws_handlers, false, false, seconds(120), ws_cases()}; }

} // namespace route_stalls
