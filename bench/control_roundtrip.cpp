// Round trips of the control server's path protocol over loopback: N
// clients, each with its own connection to a real scheduler process,
// alternate `get /a 0` and `set attribute /a k v` and wait for each reply
// before the next command. Reported per client count: round trips per
// second over all clients, and the median and 99th percentile of one
// round trip. In the same run a redis-server on a free loopback port,
// driven by redis-benchmark (get and set, the same client counts, no
// pipelining), gives the reference, and the ratio is printed.
//
//   control_roundtrip [--clients 1,8,32] [--requests 20000] [--redis-requests 100000]
//
// --requests is the number of control round trips per client count, shared
// out among the clients. The scheduler is bin/scheduler beside bin/bench;
// its plug-ins are those in bin/plugin.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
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
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// -- processes and sockets ---------------------------------------------------

int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

// A connected loopback socket, or -1.
int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool send_all(int fd, std::string const& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A child process with its output in files; interrupted and reaped when it goes.
class child_process {
public:
    child_process(std::vector<std::string> args, fs::path const& output) {
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int in = ::open("/dev/null", O_RDONLY);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            if (in >= 0) ::dup2(in, 0);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            std::_Exit(127);
        }
    }
    ~child_process() { stop(); }
    child_process(child_process const&) = delete;
    child_process& operator=(child_process const&) = delete;

    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    void stop() {
        if (!running()) return;
        ::kill(pid_, SIGINT);
        for (int i = 0; i < 200; ++i) { // 10 s for an orderly end
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Waits until the port takes connections while the process lives.
bool wait_for_port(child_process& p, int port, std::chrono::seconds limit) {
    auto const until = clock_type::now() + limit;
    while (clock_type::now() < until && p.running()) {
        int fd = connect_to(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool on_path(std::string const& program) {
    char const* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    return false;
}

// -- the control protocol's lines ---------------------------------------------

// Reads lines of fields: blank-separated bare fields and counted chunks
// "{N}bytes" (chunks that follow each other make one field), ended by CR LF.
class line_reader {
public:
    explicit line_reader(int fd) : fd_(fd) {}

    // The next line's fields; empty when the connection ended.
    std::vector<std::string> next_line() {
        std::vector<std::string> fields;
        std::string field;
        bool in_field = false;
        for (;;) {
            int c = get();
            if (c < 0) return {};
            if (c == '\r' || c == '\n') {
                if (c == '\r' && get() != '\n') return {};
                if (in_field) fields.push_back(std::move(field));
                return fields;
            }
            if (c == ' ') {
                if (in_field) fields.push_back(std::move(field));
                field.clear();
                in_field = false;
            } else if (c == '{') {
                std::size_t n = 0;
                for (c = get(); c >= '0' && c <= '9'; c = get()) n = n * 10 + static_cast<std::size_t>(c - '0');
                if (c != '}') return {};
                for (std::size_t i = 0; i < n; ++i) {
                    if ((c = get()) < 0) return {};
                    field.push_back(static_cast<char>(c));
                }
                in_field = true;
            } else {
                field.push_back(static_cast<char>(c));
                in_field = true;
            }
        }
    }

    // The reply to the command `id`: events ("*") and the command's own
    // "begin" line before it are passed over.
    std::vector<std::string> reply(std::string const& id) {
        for (;;) {
            auto fields = next_line();
            if (fields.empty()) return fields;
            if (fields[0] == id && !(fields.size() > 1 && fields[1] == "begin")) return fields;
        }
    }

private:
    int get() {
        if (pos_ == end_) {
            ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
            if (n <= 0) return -1;
            pos_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        return static_cast<unsigned char>(buffer_[pos_++]);
    }

    int fd_;
    char buffer_[65536];
    std::size_t pos_ = 0, end_ = 0;
};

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

// One client count against the running server; nullopt when the server does
// not speak the protocol.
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
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
    if (::pclose(pipe) != 0) return std::nullopt;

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

std::vector<int> parse_counts(std::string const& text) {
    std::vector<int> counts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        if (int n = std::atoi(part.c_str()); n > 0) counts.push_back(n);
    return counts;
}

std::string document(int control_port, int crashtrail_port) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<entry>\n  <scheduler>"
           "<crashtrail_server_port>" +
           std::to_string(crashtrail_port) +
           "</crashtrail_server_port>"
           "<handler type=\"twiglet\" name=\"twiglet\"><port>" +
           std::to_string(control_port) +
           "</port></handler>"
           "<handler type=\"websocket\" name=\"pennork_websocket\"><port>0</port></handler>"
           "<handler type=\"websocket\" name=\"lanewatch_websocket\"><port>0</port></handler>"
           "</scheduler>\n  <logic><entry name=\"init\"/></logic>\n  <a k=\"0\">text</a>\n</entry>\n";
}

void print_row(char const* what, int clients, run_result const& r) {
    std::printf("%-10s clients=%-3d %12.0f round trips/s   p50 %7.3f ms   p99 %7.3f ms", what, clients,
                r.round_trips_per_second, r.p50_ms, r.p99_ms);
    if (r.errors) std::printf("   (%ld error replies)", r.errors);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> counts{1, 8, 32};
    long requests = 20000, redis_requests = 100000;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string const option = argv[i];
        if (option == "--clients")
            counts = parse_counts(argv[i + 1]);
        else if (option == "--requests")
            requests = std::atol(argv[i + 1]);
        else if (option == "--redis-requests")
            redis_requests = std::atol(argv[i + 1]);
        else {
            std::cerr << "usage: " << argv[0] << " [--clients 1,8,32] [--requests N] [--redis-requests N]\n";
            return 2;
        }
    }
    if (counts.empty() || requests <= 0 || redis_requests <= 0) {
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
    std::map<int, run_result> control, reference;

    {
        int const port = free_port();
        fs::path const doc = dir / "bench.xml";
        std::ofstream(doc) << document(port, free_port());
        fs::create_directories(dir / "data");
        child_process server({scheduler.string(), "-i", "-n", "-q", "-a", (dir / "data").string(), doc.string()},
                             dir / "scheduler.out");
        if (!wait_for_port(server, port, std::chrono::seconds(60))) {
            std::cerr << "the scheduler did not open its control port; see " << (dir / "scheduler.out") << "\n";
            return 1;
        }
        for (int clients : counts) {
            auto r = run_control(port, clients, requests);
            if (!r) {
                std::printf("control    the server does not speak the path protocol yet; its half is skipped\n");
                break;
            }
            control[clients] = *r;
            print_row("control", clients, *r);
            if (r->errors) status = 1;
        }
        server.stop();
    }

    if (!on_path("redis-server") || !on_path("redis-benchmark")) {
        std::printf("reference  redis-server or redis-benchmark missing (scripts/install-bench-deps); skipped\n");
    } else {
        int const port = free_port();
        child_process redis({"redis-server", "--port", std::to_string(port), "--bind", "127.0.0.1", "--save", "",
                             "--appendonly", "no", "--daemonize", "no", "--dir", dir.string()},
                            dir / "redis.out");
        bool up = wait_for_port(redis, port, std::chrono::seconds(20));
        for (int i = 0; up && i < 100 && !redis_answers(port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!up || !redis_answers(port)) {
            std::cerr << "redis-server did not start; see " << (dir / "redis.out") << "\n";
            status = 1;
        } else {
            for (int clients : counts) {
                auto r = run_redis_benchmark(port, clients, redis_requests);
                if (!r) {
                    std::cerr << "redis-benchmark failed for " << clients << " clients\n";
                    status = 1;
                    continue;
                }
                reference[clients] = *r;
                print_row("redis", clients, *r);
            }
        }
        redis.stop();
    }

    for (int clients : counts) {
        auto c = control.find(clients);
        auto r = reference.find(clients);
        if (c == control.end() || r == reference.end() || r->second.round_trips_per_second <= 0) continue;
        std::printf("ratio      clients=%-3d control/redis round trips %.3f   p99 %.2fx\n", clients,
                    c->second.round_trips_per_second / r->second.round_trips_per_second,
                    r->second.p99_ms > 0 ? c->second.p99_ms / r->second.p99_ms : 0.0);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return status;
}
