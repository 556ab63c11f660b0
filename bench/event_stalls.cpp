// How long a large insertion and its events hold up every other client of
// the engine. A real scheduler (bin/scheduler beside bin/bench, a temporary
// data folder, a free loopback port) is started; a probe client on its own
// connection keeps doing `get` and `set attribute` round trips on a small
// element, and each figure `stall_ms_NAME` is the longest probe round trip
// from the moment the worker starts sending its `insert` until the reply
// and (with listeners) every listener's event line have arrived. The
// probe's median round trip while nothing else runs is the reference
// (`probe_p50_ms`). Each round starts a fresh scheduler; the figures
// printed last are the medians over the rounds.
//
//   event_stalls [--rounds 3]
//
// Operations, in the order of a round (each inserts a new element of N
// children <i name="nK">v</i> last below a small element):
//   insert_2mb_0_listeners         100,000 children (2.4 MB), no client
//                                  listening for events
//   insert_7mb_0_listeners         300,000 children (7.4 MB), none listening
//   event_2mb_8_listeners          100,000 children with 8 other clients
//                                  listening for events and reading them
//   event_7mb_8_listeners          300,000 children, 8 listening

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "stall_probe.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bench_support;

// A client listening for events on its own connection, reading everything;
// notes when the insert event of a given path has arrived.
class listener {
public:
    explicit listener(int port) : fd_(connect_to(port)), in_(fd_) {
        if (fd_ < 0 || !send_all(fd_, "1 protocol pennork\r\n") || in_.reply("1").empty())
            throw std::runtime_error("a listener cannot connect");
        thread_ = std::thread([this] { run(); });
    }
    ~listener() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    // Waits (at most a minute) for "* insert PATH ..." and answers when it came.
    clock_type::time_point insert_event(std::string const& path) {
        std::unique_lock lock(mutex_);
        if (!seen_.wait_for(lock, std::chrono::seconds(60), [&] { return arrived_.count(path) != 0; }))
            throw std::runtime_error("no insert event for " + path);
        return arrived_[path];
    }

private:
    void run() {
        for (;;) {
            auto const fields = in_.next_line();
            if (fields.empty()) return;
            if (fields.size() > 2 && fields[0] == "*" && fields[1] == "insert") {
                std::lock_guard lock(mutex_);
                arrived_[fields[2]] = clock_type::now();
                seen_.notify_all();
            }
        }
    }

    int fd_;
    line_reader in_;
    std::mutex mutex_;
    std::condition_variable seen_;
    std::map<std::string, clock_type::time_point> arrived_;
    std::thread thread_;
};

figures one_round(fs::path const& bin, fs::path const& dir) {
    int const port = free_port();
    auto const server = start_scheduler(bin, dir, port, "<a k=\"0\">text</a>\n  <box/>");
    figures f;
    worker w(port);
    probe p(port);
    f["probe_p50_ms"] = idle_median_ms(p);

    std::vector<std::unique_ptr<listener>> listeners;
    auto insert = [&](std::string const& name, int n) {
        std::string const command = "insert /box/" + name + " last " + counted(children(name.c_str(), n));
        auto const from = clock_type::now();
        w.must(command);
        auto to = clock_type::now();
        for (auto& l : listeners) to = std::max(to, l->insert_event("/box/" + name));
        return p.longest_during(from, to);
    };

    f["insert_2mb_0_listeners"] = insert("e1", 100000);
    f["insert_7mb_0_listeners"] = insert("e2", 300000);
    for (int i = 0; i < 8; ++i) listeners.push_back(std::make_unique<listener>(port));
    f["event_2mb_8_listeners"] = insert("e3", 100000);
    f["event_7mb_8_listeners"] = insert("e4", 300000);
    listeners.clear();
    server->stop();
    return f;
}

} // namespace

int main(int argc, char** argv) { return bench_support::run_stall_rounds(argc, argv, "event_stalls", one_round); }
