#pragma once

// Control-port clients of the stall benches: a probe that keeps doing round
// trips on a small element on its own connection, and the worker whose
// commands are measured against it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench_support.hpp"

namespace bench_support {

using clock_type = std::chrono::steady_clock;

struct trip {
    clock_type::time_point sent, answered;
};

// A client of its own doing round trips until stopped; keeps every trip.
class probe {
public:
    explicit probe(int port) : fd_(connect_to(port)), in_(fd_) {
        if (fd_ < 0 || !send_all(fd_, "1 protocol pennork noevents\r\n") || in_.reply("1").empty())
            throw std::runtime_error("the probe cannot connect");
        thread_ = std::thread([this] { run(); });
    }
    ~probe() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    // The longest trip that overlaps [from, to], in milliseconds.
    double longest_during(clock_type::time_point from, clock_type::time_point to) {
        // The trip under way at `to` ends after it: wait for it.
        for (int i = 0; i < 2000 && last_answer() < to; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard lock(mutex_);
        double longest = 0;
        for (auto const& t : trips_)
            if (t.answered >= from && t.sent <= to)
                longest = std::max(longest, std::chrono::duration<double, std::milli>(t.answered - t.sent).count());
        return longest;
    }
    double median_ms() {
        std::lock_guard lock(mutex_);
        std::vector<double> all;
        for (auto const& t : trips_) all.push_back(std::chrono::duration<double, std::milli>(t.answered - t.sent).count());
        if (all.empty()) return 0;
        std::nth_element(all.begin(), all.begin() + static_cast<long>(all.size() / 2), all.end());
        return all[all.size() / 2];
    }
    void forget() {
        std::lock_guard lock(mutex_);
        trips_.clear();
    }

private:
    clock_type::time_point last_answer() {
        std::lock_guard lock(mutex_);
        return trips_.empty() ? clock_type::time_point() : trips_.back().answered;
    }
    void run() {
        for (long i = 2; !stop_; ++i) {
            std::string const id = std::to_string(i);
            std::string const line = i % 2 ? id + " get /a 0\r\n" : id + " set attribute /a k v" + id + "\r\n";
            auto const sent = clock_type::now();
            if (!send_all(fd_, line) || in_.reply(id).empty()) return;
            auto const answered = clock_type::now();
            std::lock_guard lock(mutex_);
            trips_.push_back({sent, answered});
        }
    }

    int fd_;
    line_reader in_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<trip> trips_;
    std::thread thread_;
};

// The client whose commands are measured.
class worker {
public:
    explicit worker(int port) : fd_(connect_to(port)), in_(fd_) {
        if (fd_ < 0 || ask("protocol pennork noevents").empty()) throw std::runtime_error("the worker cannot connect");
    }
    ~worker() { ::close(fd_); }
    std::vector<std::string> ask(std::string const& command) {
        std::string const id = std::to_string(next_++);
        if (!send_all(fd_, id + " " + command + "\r\n")) return {};
        return in_.reply(id);
    }
    // The command must be answered "ok" (protocol: its own answer).
    void must(std::string const& command) {
        auto const r = ask(command);
        if (r.size() < 2 || (r[1] != "ok" && r[1] != "protocol"))
            throw std::runtime_error("refused: " + command.substr(0, 80) + (r.size() > 1 ? " -> " + r[1] : ""));
    }

    // The command must be answered "ok"; the bytes of its reply line, read
    // as fast as the client can take them (line_reader::skip_reply).
    std::size_t reply_bytes(std::string const& command) {
        std::string const id = std::to_string(next_++);
        std::string head;
        std::size_t const bytes = send_all(fd_, id + " " + command + "\r\n") ? in_.skip_reply(id, head) : 0;
        if (bytes == 0 || head.compare(id.size() + 1, 2, "ok") != 0)
            throw std::runtime_error("refused: " + command.substr(0, 80) + " -> " + head.substr(0, 80));
        return bytes;
    }

private:
    int fd_;
    line_reader in_;
    long next_ = 1;
};

// The probing side's heap set as the scheduler sets its own: listeners
// that let go of the long event lines they read would otherwise hand tens
// of megabytes back to the kernel at a time, holding the probe's thread of
// the same process (its faults and mappings wait), and the figure would
// count the bench's pause as the server's.
inline void quiet_probe_heap() {
    mallopt(M_TRIM_THRESHOLD, -1);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

// A client listening for events on its own connection (Pennork with
// events), reading everything; notes when an event about a path last came.
// The path is an event's first field that is one ("* insert PATH ...",
// "* move OLD ...", "* set text PATH ...").
class event_listener {
public:
    explicit event_listener(int port) : fd_(connect_to(port)), in_(fd_) {
        if (fd_ < 0 || !send_all(fd_, "1 protocol pennork\r\n") || in_.reply("1").empty())
            throw std::runtime_error("a listener cannot connect");
        thread_ = std::thread([this] { run(); });
    }
    ~event_listener() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    // Waits (at most `limit`) for an event about `path` that came at or
    // after `after`, and answers when it came.
    clock_type::time_point event_after(std::string const& path, clock_type::time_point after,
                                       std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        if (!seen_.wait_for(lock, limit, [&] {
                auto const at = arrived_.find(path);
                return ended_ || (at != arrived_.end() && at->second >= after);
            }) ||
            arrived_.count(path) == 0 || arrived_[path] < after)
            throw std::runtime_error("no event about " + path);
        return arrived_[path];
    }

private:
    void run() {
        for (;;) {
            auto const fields = in_.next_line();
            std::lock_guard lock(mutex_);
            if (fields.empty()) {
                ended_ = true;
                seen_.notify_all();
                return;
            }
            if (fields.size() > 2 && fields[0] == "*")
                for (std::size_t i = 2; i < std::min<std::size_t>(fields.size(), 4); ++i)
                    if (fields[i].rfind("/", 0) == 0) {
                        arrived_[fields[i]] = clock_type::now();
                        seen_.notify_all();
                        break;
                    }
        }
    }

    int fd_;
    line_reader in_;
    std::mutex mutex_;
    std::condition_variable seen_;
    std::map<std::string, clock_type::time_point> arrived_;
    bool ended_ = false;
    std::thread thread_;
};

inline std::string counted(std::string const& bytes) { return "{" + std::to_string(bytes.size()) + "}" + bytes; }

// An element TAG of N children <i name="nK">v</i>.
inline std::string children(char const* tag, int n) {
    std::string text = std::string("<") + tag + ">";
    for (int i = 0; i < n; ++i) text += "<i name=\"n" + std::to_string(i) + "\">v</i>";
    return text + "</" + tag + ">";
}

// Writes a scheduler document of `body` (scheduler_document, control port
// `port`) to DIR/rounds.xml and starts bin/scheduler on it with an empty
// DIR/data, its output in DIR/scheduler.out; throws unless its control
// port opens.
// The other servers on `ports`; `persist` false runs it without the
// write-back (-n); `input` its standard input (-1: /dev/null).
inline std::unique_ptr<child_process> start_scheduler(std::filesystem::path const& bin,
                                                      std::filesystem::path const& dir, int port,
                                                      std::string const& body, document_ports const& ports = {},
                                                      bool persist = true, int input = -1) {
    namespace fs = std::filesystem;
    fs::path const doc = dir / "rounds.xml";
    std::ofstream(doc) << scheduler_document(port, free_port(), body, ports);
    fs::remove_all(dir / "data");
    fs::create_directories(dir / "data");
    std::vector<std::string> args{(bin / "scheduler").string(), "-i", "-q", "-a", (dir / "data").string(), doc.string()};
    if (!persist) args.insert(args.begin() + 2, "-n");
    auto server = std::make_unique<child_process>(args, dir / "scheduler.out", input);
    if (!server->wait_for_port(port, std::chrono::seconds(300)))
        throw std::runtime_error("the scheduler did not open its control port; see " + (dir / "scheduler.out").string());
    return server;
}

// The probe's median round trip while nothing else runs (after 300 ms of
// trips), which it then forgets.
inline double idle_median_ms(probe& p) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double const m = p.median_ms();
    p.forget();
    return m;
}

// A round's figures by name (stall_ms_NAME is printed for NAME).
using figures = std::map<std::string, double>;

// The main of a bench whose rounds each start a fresh scheduler:
// `[--rounds N]` (3), a temporary folder `NAME-XXXXXX` handed to each
// round with the bin/ folder the bench lies in, a line per round, then the
// medians over the rounds as `stall_ms_NAME` (probe_p50_ms as it is).
inline int run_stall_rounds(int argc, char** argv, char const* name,
                            std::function<figures(std::filesystem::path const& bin, std::filesystem::path const& dir)> const& round) {
    namespace fs = std::filesystem;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    fs::path const bin = fs::canonical("/proc/self/exe").parent_path().parent_path();
    std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        std::cerr << "cannot make a temporary folder\n";
        return 1;
    }
    fs::path const dir = pattern;
    std::map<std::string, std::vector<double>> all;
    int status = 0;
    try {
        for (int r = 1; r <= rounds; ++r) {
            figures const f = round(bin, dir);
            std::printf("round %d:", r);
            for (auto const& [figure, value] : f) {
                std::printf(" %s %.3f", figure.c_str(), value);
                all[figure].push_back(value);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    } catch (std::exception const& e) {
        std::cerr << e.what() << "\n";
        status = 1;
    }
    for (auto const& [figure, values] : all)
        // A ratio of the round (NAME_vs_REF) is printed as it is.
        print_ratio((figure == "probe_p50_ms" || figure.find("_vs_") != std::string::npos ? figure : "stall_ms_" + figure)
                        .c_str(),
                    median(values));
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return status;
}

} // namespace bench_support
