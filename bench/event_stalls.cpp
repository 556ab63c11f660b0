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

figures one_round(fs::path const& bin, fs::path const& dir) {
    int const port = free_port();
    auto const server = start_scheduler(bin, dir, port, "<a k=\"0\">text</a>\n  <box/>");
    figures f;
    worker w(port);
    probe p(port);
    f["probe_p50_ms"] = idle_median_ms(p);

    std::vector<std::unique_ptr<event_listener>> listeners;
    auto insert = [&](std::string const& name, int n) {
        std::string const command = "insert /box/" + name + " last " + counted(children(name.c_str(), n));
        auto const from = clock_type::now();
        w.must(command);
        auto to = clock_type::now();
        for (auto& l : listeners) to = std::max(to, l->event_after("/box/" + name, from));
        return p.longest_during(from, to);
    };

    f["insert_2mb_0_listeners"] = insert("e1", 100000);
    f["insert_7mb_0_listeners"] = insert("e2", 300000);
    for (int i = 0; i < 8; ++i) listeners.push_back(std::make_unique<event_listener>(port));
    f["event_2mb_8_listeners"] = insert("e3", 100000);
    f["event_7mb_8_listeners"] = insert("e4", 300000);
    listeners.clear();
    server->stop();
    return f;
}

} // namespace

int main(int argc, char** argv) { return bench_support::run_stall_rounds(argc, argv, "event_stalls", one_round); }
