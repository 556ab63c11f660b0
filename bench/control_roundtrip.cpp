// Round trips of the control server's path protocol over loopback: N
// clients, each with its own connection to a real scheduler process,
// alternate `get /a 0` and `set attribute /a k v` and wait for each reply
// before the next command. Reported per client count: round trips per
// second over all clients, and the median and 99th percentile of one
// round trip. In the same run a redis-server on a free loopback port,
// driven by this same closed-loop client (GET and SET of one key, the same
// requests and client counts, no pipelining), gives the reference; the
// ratios are printed as `ratio: control_vs_redis_cN` (round trips) and
// `ratio: control_p99_vs_redis_cN` (p99, from 32 clients). redis-benchmark
// against the same server is printed as information only: it is itself the
// limit well below what redis serves.
//
//   control_roundtrip [--clients 1,8,32,128] [--requests 20000] [--redis-requests 100000]
//                     [--rounds 3] [--client-threads]
//
// --requests is the number of control round trips per client count, shared
// out among the clients. Like redis-benchmark, one thread drives all the
// connections over epoll; --client-threads gives each connection a thread
// with a blocking socket instead (every reply then wakes a thread of its
// own; no ratio is taken then). Each of --rounds rounds measures both servers for every count, one
// after the other; the closing ratios are the medians over the rounds. The
// scheduler is bin/scheduler beside bin/bench; its plug-ins are those in
// bin/plugin.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include "bench_support.hpp"

namespace {

using bench_support::child_process;
using bench_support::connect_to;
using bench_support::free_port;
using bench_support::send_all;

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// -- processes and sockets ---------------------------------------------------


bool on_path(std::string const& program) {
    char const* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    return false;
}

// -- the control protocol's lines ---------------------------------------------

using bench_support::line_reader;

struct run_result {
    double round_trips_per_second = 0;
    double p50_ms = 0;
    double p99_ms = 0;
    long errors = 0;
};

double percentile_ms(std::vector<double>& seconds, double q) {
    if (seconds.empty()) return 0;
    std::size_t k = static_cast<std::size_t>(q * static_cast<double>(seconds.size() - 1));
    std::nth_element(seconds.begin(), seconds.begin() + static_cast<std::ptrdiff_t>(k), seconds.end());
    return seconds[k] * 1000;
}

// One line's fields from the front of `buffer` (the framing of line_reader),
// and how many bytes it took; nothing while the line is not complete.
std::optional<std::vector<std::string>> take_line(std::string const& buffer, std::size_t& at) {
    std::vector<std::string> fields;
    std::string field;
    bool in_field = false;
    std::size_t p = at;
    while (p < buffer.size()) {
        char const c = buffer[p];
        if (c == '\r' || c == '\n') {
            if (c == '\r') {
                if (p + 1 >= buffer.size()) return std::nullopt;
                ++p;
            }
            if (in_field) fields.push_back(std::move(field));
            at = p + 1;
            return fields;
        }
        if (c == ' ') {
            if (in_field) fields.push_back(std::move(field));
            field.clear();
            in_field = false;
            ++p;
        } else if (c == '{') {
            std::size_t const close = buffer.find('}', p);
            if (close == std::string::npos) return std::nullopt;
            std::size_t const n = std::strtoul(buffer.c_str() + p + 1, nullptr, 10);
            if (close + 1 + n > buffer.size()) return std::nullopt;
            field.append(buffer, close + 1, n);
            p = close + 1 + n;
            in_field = true;
        } else {
            field.push_back(c);
            in_field = true;
            ++p;
        }
    }
    return std::nullopt;
}

// What one closed-loop client says and how it reads the answers: the
// control protocol's lines, or redis's RESP.
enum class outcome { incomplete, passed_over, hello_ok, hello_unsupported, answer_ok, answer_error };

struct dialect {
    std::string hello; // sent first on every connection; empty for none
    // The request with number i (from 0) of client c, and its reply's id.
    std::function<std::string(long i, std::size_t c, std::string& id)> request;
    // Takes one reply (or a line passed over) from `in` at `at`.
    std::function<outcome(std::string const& in, std::size_t& at, std::string const& id, bool hello)> take;
};

dialect control_dialect() {
    dialect d;
    d.hello = "1 protocol pennork noevents\r\n";
    d.request = [](long i, std::size_t c, std::string& id) {
        id = std::to_string(i + 2);
        return i % 2 == 0 ? id + " get /a 0\r\n" : id + " set attribute /a k v" + std::to_string(c) + "\r\n";
    };
    d.take = [](std::string const& in, std::size_t& at, std::string const& id, bool hello) {
        auto fields = take_line(in, at);
        if (!fields) return outcome::incomplete;
        // Events and the command's own "begin" line are passed over.
        if (fields->empty() || (*fields)[0] != (hello ? std::string("1") : id) ||
            (fields->size() > 1 && (*fields)[1] == "begin"))
            return outcome::passed_over;
        if (hello)
            return fields->size() >= 3 && (*fields)[1] == "protocol" && (*fields)[2] == "pennork"
                       ? outcome::hello_ok
                       : outcome::hello_unsupported;
        return fields->size() >= 2 && (*fields)[1] == "ok" ? outcome::answer_ok : outcome::answer_error;
    };
    return d;
}

// GET and SET of one key, as redis-benchmark sends them (RESP arrays).
dialect redis_dialect() {
    dialect d;
    d.request = [](long i, std::size_t c, std::string&) {
        if (i % 2 == 0) return std::string("*2\r\n$3\r\nGET\r\n$1\r\na\r\n");
        std::string const value = "v" + std::to_string(c);
        return "*3\r\n$3\r\nSET\r\n$1\r\na\r\n$" + std::to_string(value.size()) + "\r\n" + value + "\r\n";
    };
    d.take = [](std::string const& in, std::size_t& at, std::string const&, bool) {
        std::size_t const eol = in.find("\r\n", at);
        if (eol == std::string::npos) return outcome::incomplete;
        char const kind = in[at];
        if (kind == '$') {
            long const n = std::strtol(in.c_str() + at + 1, nullptr, 10);
            std::size_t const next = n < 0 ? eol + 2 : eol + 2 + static_cast<std::size_t>(n) + 2;
            if (next > in.size()) return outcome::incomplete;
            at = next;
            return outcome::answer_ok;
        }
        at = eol + 2;
        return kind == '+' ? outcome::answer_ok : outcome::answer_error;
    };
    return d;
}

// One client count against the running server, all connections driven by
// one thread over epoll (as redis-benchmark drives its clients), so that the
// load generator's own scheduling is the same for both servers. Nullopt when
// the server does not speak the protocol.
std::optional<run_result> run_event_loop(dialect const& d, int port, int clients, long requests) {
    struct connection {
        int fd = -1;
        std::string in;
        std::size_t at = 0;
        long done = 0;
        std::string id;
        clock_type::time_point t0;
        bool hello = false;
    };
    long const per_client = std::max(1L, requests / clients);
    std::vector<connection> conns(static_cast<std::size_t>(clients));
    int const ep = ::epoll_create1(0);
    if (ep < 0) throw std::runtime_error("epoll_create1 failed");
    for (std::size_t c = 0; c < conns.size(); ++c) {
        conns[c].fd = connect_to(port);
        if (conns[c].fd < 0) throw std::runtime_error("cannot connect to the server");
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = c;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, conns[c].fd, &e);
    }
    std::vector<double> all;
    all.reserve(static_cast<std::size_t>(per_client * clients));
    long errors = 0;
    bool unsupported = false;
    auto send_next = [&](std::size_t c) {
        auto& k = conns[c];
        std::string const line = d.request(k.done, c, k.id);
        k.t0 = clock_type::now();
        if (!send_all(k.fd, line)) ++errors;
    };
    std::size_t greeted = 0, finished = 0;
    clock_type::time_point start = clock_type::now();
    // Every connection chooses the protocol first, where there is one to
    // choose; all start together once every connection is ready.
    if (d.hello.empty()) {
        for (std::size_t o = 0; o < conns.size(); ++o) send_next(o);
    } else {
        for (auto& k : conns) {
            k.hello = true;
            send_all(k.fd, d.hello);
        }
    }
    std::vector<epoll_event> ready(conns.size());
    char chunk[65536];
    while (finished < conns.size() && !unsupported) {
        int const n = ::epoll_wait(ep, ready.data(), static_cast<int>(ready.size()), 60000);
        if (n <= 0) throw std::runtime_error("the server stopped answering");
        for (int r = 0; r < n; ++r) {
            std::size_t const c = ready[r].data.u64;
            auto& k = conns[c];
            ssize_t const got = ::recv(k.fd, chunk, sizeof chunk, 0);
            if (got <= 0) throw std::runtime_error("the server closed a connection");
            k.in.append(chunk, static_cast<std::size_t>(got));
            for (;;) {
                outcome const o = d.take(k.in, k.at, k.id, k.hello);
                if (o == outcome::incomplete) break;
                if (o == outcome::passed_over) continue;
                if (k.hello) {
                    k.hello = false;
                    if (o != outcome::hello_ok) unsupported = true;
                    if (++greeted == conns.size() && !unsupported) {
                        start = clock_type::now();
                        for (std::size_t s = 0; s < conns.size(); ++s) send_next(s);
                    }
                    continue;
                }
                auto const t1 = clock_type::now();
                if (o != outcome::answer_ok) ++errors;
                all.push_back(std::chrono::duration<double>(t1 - k.t0).count());
                if (++k.done < per_client)
                    send_next(c);
                else
                    ++finished;
            }
            k.in.erase(0, k.at);
            k.at = 0;
        }
    }
    auto const wall = std::chrono::duration<double>(clock_type::now() - start).count();
    for (auto& k : conns) ::close(k.fd);
    ::close(ep);
    if (unsupported) return std::nullopt;
    run_result r;
    r.round_trips_per_second = wall > 0 ? static_cast<double>(all.size()) / wall : 0;
    r.p50_ms = percentile_ms(all, 0.50);
    r.p99_ms = percentile_ms(all, 0.99);
    r.errors = errors;
    return r;
}

// The same with a thread and blocking socket per connection (--threads).
std::optional<run_result> run_control(int port, int clients, long requests) {
    std::vector<int> fds;
    for (int c = 0; c < clients; ++c) {
        int fd = connect_to(port);
        if (fd < 0) throw std::runtime_error("cannot connect to the control port");
        fds.push_back(fd);
    }
    long const per_client = std::max(1L, requests / clients);
    std::vector<std::vector<double>> latencies(clients);
    std::atomic<long> errors{0};
    std::atomic<bool> unsupported{false};
    clock_type::time_point start;
    std::barrier ready(clients, [&]() noexcept { start = clock_type::now(); });
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            int fd = fds[c];
            line_reader in(fd);
            // The first line chooses the protocol; no events from others.
            bool ok = send_all(fd, "1 protocol pennork noevents\r\n");
            auto hello = ok ? in.reply("1") : std::vector<std::string>{};
            if (hello.size() < 3 || hello[1] != "protocol" || hello[2] != "pennork") unsupported = true;
            ready.arrive_and_wait();
            if (unsupported) return;
            auto& mine = latencies[c];
            mine.reserve(static_cast<std::size_t>(per_client));
            for (long i = 0; i < per_client; ++i) {
                std::string const id = std::to_string(i + 2);
                std::string const line =
                    (i % 2 == 0 ? id + " get /a 0\r\n" : id + " set attribute /a k v" + std::to_string(c) + "\r\n");
                auto const t0 = clock_type::now();
                if (!send_all(fd, line)) {
                    ++errors;
                    return;
                }
                auto reply = in.reply(id);
                auto const t1 = clock_type::now();
                if (reply.size() < 2 || reply[1] != "ok") {
                    ++errors;
                    if (reply.empty()) return;
                }
                mine.push_back(std::chrono::duration<double>(t1 - t0).count());
            }
        });
    }
    for (auto& t : threads) t.join();
    auto const wall = std::chrono::duration<double>(clock_type::now() - start).count();
    for (int fd : fds) ::close(fd);
    if (unsupported) return std::nullopt;
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    run_result r;
    r.round_trips_per_second = wall > 0 ? static_cast<double>(all.size()) / wall : 0;
    r.p50_ms = percentile_ms(all, 0.50);
    r.p99_ms = percentile_ms(all, 0.99);
    r.errors = errors;
    return r;
}

// -- the reference -------------------------------------------------------------

// redis-benchmark --csv: a header line of quoted column names, then one
// line per test. Answers the mean rate of get and set and the larger p99.
std::optional<run_result> run_redis_benchmark(int port, int clients, long requests) {
    std::string const command = "redis-benchmark -h 127.0.0.1 -p " + std::to_string(port) + " -c " +
                                std::to_string(clients) + " -n " + std::to_string(requests) +
                                " -t get,set --csv 2>/dev/null";
    auto const run = bench_support::run_command(command);
    if (run.status != 0) return std::nullopt;
    std::string const& output = run.output;

    auto split = [](std::string const& line) {
        std::vector<std::string> cells;
        std::stringstream in(line);
        for (std::string cell; std::getline(in, cell, ',');) {
            cell.erase(std::remove(cell.begin(), cell.end(), '"'), cell.end());
            cells.push_back(cell);
        }
        return cells;
    };
    std::stringstream lines(output);
    std::map<std::string, std::size_t> column;
    double rate_sum = 0, p99 = 0, p50 = 0;
    int tests = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto cells = split(line);
        if (cells.empty()) continue;
        if (cells[0] == "test") {
            for (std::size_t i = 0; i < cells.size(); ++i) column[cells[i]] = i;
            continue;
        }
        auto value = [&](std::string const& name) {
            auto it = column.find(name);
            return it != column.end() && it->second < cells.size() ? std::atof(cells[it->second].c_str()) : 0.0;
        };
        rate_sum += value("rps");
        p99 = std::max(p99, value("p99_latency_ms"));
        p50 = std::max(p50, value("p50_latency_ms"));
        ++tests;
    }
    if (tests == 0) return std::nullopt;
    run_result r;
    r.round_trips_per_second = rate_sum / tests;
    r.p50_ms = p50;
    r.p99_ms = p99;
    return r;
}

bool redis_answers(int port) {
    int fd = connect_to(port);
    if (fd < 0) return false;
    bool ok = send_all(fd, "PING\r\n");
    char reply[16] = {};
    ok = ok && ::recv(fd, reply, sizeof reply - 1, 0) > 0 && std::strncmp(reply, "+PONG", 5) == 0;
    ::close(fd);
    return ok;
}

// -- main ------------------------------------------------------------------------


void print_row(char const* what, int clients, run_result const& r) {
    std::printf("%-10s clients=%-3d %12.0f round trips/s   p50 %7.3f ms   p99 %7.3f ms", what, clients,
                r.round_trips_per_second, r.p50_ms, r.p99_ms);
    if (r.errors) std::printf("   (%ld error replies)", r.errors);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> counts{1, 8, 32, 128};
    long requests = 20000, redis_requests = 100000;
    int rounds = 3;
    bool client_threads = false;
    for (int i = 1; i < argc; i += 2) {
        std::string const option = argv[i];
        if (option == "--client-threads") {
            client_threads = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << "missing value for " << option << "\n";
            return 2;
        }
        if (option == "--clients")
            counts = bench_support::positive_numbers(argv[i + 1]);
        else if (option == "--requests")
            requests = std::atol(argv[i + 1]);
        else if (option == "--redis-requests")
            redis_requests = std::atol(argv[i + 1]);
        else if (option == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else {
            std::cerr << "usage: " << argv[0]
                      << " [--clients 1,8,32,128] [--requests N] [--redis-requests N] [--rounds N] [--client-threads]\n";
            return 2;
        }
    }
    if (counts.empty() || requests <= 0 || redis_requests <= 0 || rounds <= 0) {
        std::cerr << "bad arguments\n";
        return 2;
    }

    fs::path const bin = fs::canonical("/proc/self/exe").parent_path().parent_path();
    fs::path const scheduler = bin / "scheduler";
    std::string pattern = (fs::temp_directory_path() / "control_roundtrip-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::cerr << "cannot make a temporary folder\n";
        return 1;
    }
    fs::path const dir = pattern;
    int status = 0;

    int const port = free_port();
    fs::path const doc = dir / "bench.xml";
    std::ofstream(doc) << bench_support::scheduler_document(port, free_port(), "<a k=\"0\">text</a>");
    fs::create_directories(dir / "data");
    child_process server({scheduler.string(), "-i", "-n", "-q", "-a", (dir / "data").string(), doc.string()},
                         dir / "scheduler.out");
    if (!server.wait_for_port(port, std::chrono::seconds(60))) {
        std::cerr << "the scheduler did not open its control port; see " << (dir / "scheduler.out") << "\n";
        return 1;
    }

    // Both servers run side by side and each round measures one, then the
    // other, for every client count, so that a busy machine weighs on both
    // halves of a ratio alike; the ratios printed last are the medians over
    // the rounds.
    std::optional<child_process> redis;
    int redis_port = -1;
    if (!on_path("redis-server") || !on_path("redis-benchmark")) {
        std::printf("reference  redis-server or redis-benchmark missing (scripts/install-bench-deps); skipped\n");
    } else {
        redis_port = free_port();
        redis.emplace(std::vector<std::string>{"redis-server", "--port", std::to_string(redis_port), "--bind",
                                               "127.0.0.1", "--save", "", "--appendonly", "no", "--daemonize", "no",
                                               "--dir", dir.string()},
                      dir / "redis.out");
        bool up = redis->wait_for_port(redis_port, std::chrono::seconds(20));
        for (int i = 0; up && i < 100 && !redis_answers(redis_port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!up || !redis_answers(redis_port)) {
            std::cerr << "redis-server did not start; see " << (dir / "redis.out") << "\n";
            status = 1;
            redis.reset();
        }
    }

    std::map<int, std::vector<double>> rate_ratios, p99_ratios;
    bool speaks = true;
    dialect const control = control_dialect();
    dialect const resp = redis_dialect();
    for (int round = 1; round <= rounds && speaks; ++round) {
        if (rounds > 1) std::printf("round %d\n", round);
        for (int clients : counts) {
            auto c = client_threads ? run_control(port, clients, requests)
                                    : run_event_loop(control, port, clients, requests);
            if (!c) {
                std::printf("control    the server does not speak the path protocol yet; its half is skipped\n");
                speaks = false;
                break;
            }
            print_row("control", clients, *c);
            if (c->errors) status = 1;
            if (!redis) continue;
            // The reference: the same client, requests and connections.
            // With --client-threads the control half is driven otherwise,
            // so no ratio is taken.
            if (!client_threads) {
                auto r = run_event_loop(resp, redis_port, clients, requests);
                if (!r || r->errors) {
                    std::cerr << "redis answered with errors for " << clients << " clients\n";
                    status = 1;
                    continue;
                }
                print_row("redis", clients, *r);
                if (r->round_trips_per_second > 0)
                    rate_ratios[clients].push_back(c->round_trips_per_second / r->round_trips_per_second);
                if (r->p99_ms > 0) p99_ratios[clients].push_back(c->p99_ms / r->p99_ms);
            }
            // For information: redis-benchmark is itself the limit well
            // below what redis serves.
            if (auto b = run_redis_benchmark(redis_port, clients, redis_requests))
                print_row("redis-bm", clients, *b);
            else
                std::printf("redis-bm   clients=%-3d redis-benchmark failed\n", clients);
        }
    }
    server.stop();
    if (redis) redis->stop();

    for (int clients : counts)
        if (!rate_ratios[clients].empty())
            std::printf("ratio: control_vs_redis_c%d %.3f\n", clients, bench_support::median(rate_ratios[clients]));
    for (int clients : counts)
        if (!p99_ratios[clients].empty() && clients >= 32)
            std::printf("ratio: control_p99_vs_redis_c%d %.3f\n", clients, bench_support::median(p99_ratios[clients]));
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return status;
}
