// How long one client's command holds up every other client of the engine.
// A real scheduler (bin/scheduler beside bin/bench, a temporary data folder,
// a free loopback port) is started on a document with large elements; a
// probe client on its own connection keeps doing `get` and `set attribute`
// round trips on a small element, and each figure `stall_ms_NAME` is the
// longest probe round trip that overlaps the operation. The probe's median
// round trip while nothing else runs is the reference (`probe_p50_ms`).
// Each round starts a fresh scheduler; the figures printed last are the
// medians over the rounds.
//
//   engine_stalls [--rounds 3]
//
// Operations, in the order of a round:
//   insert_first_1m              50 times: `delete` a child of an element of
//                                1,000,000 children, then `insert` it `first`
//                                (measured: the insertions)
//   get_depth0_1m                `get PATH 0` of that element
//   first_change_after_write_500k
//                                a change below an element of 500,000
//                                children after a write-back of the document
//                                (the `persist` handler, immediate)
//   later_change_500k            the changes after it (the longest of 20)
//   delete_1m                    `delete` of an element of 1,000,000 children

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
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
    auto const server = start_scheduler(bin, dir, port,
                                        "<a k=\"0\">text</a>\n  " + children("big1m", 1000000) + "\n  " +
                                            children("big500k", 500000) + "\n  " + children("del1m", 1000000));
    figures f;
    worker w(port);
    probe p(port);
    f["probe_p50_ms"] = idle_median_ms(p);

    auto timed = [&](std::string const& command) {
        auto const from = clock_type::now();
        w.must(command);
        auto const to = clock_type::now();
        return p.longest_during(from, to);
    };

    double insert_first = 0;
    for (int k = 0; k < 50; ++k) {
        std::string const name = "n" + std::to_string((k * 19997 + 500000) % 1000000);
        w.must("delete /big1m/" + name);
        insert_first =
            std::max(insert_first, timed("insert /big1m/" + name + " first " + counted("<i name=\"" + name + "\">v</i>")));
    }
    f["insert_first_1m"] = insert_first;
    f["get_depth0_1m"] = timed("get /big1m 0");

    // The write-back: the persister takes its snapshot at once and writes
    // on its own thread; the changes come a second later, whether or not
    // the write is over (the snapshot is taken either way).
    fs::path const written = dir / "written.xml";
    w.must("schedule-xml " + counted("<persist immediate=\"yes\">" + written.string() + "</persist>"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    f["first_change_after_write_500k"] = timed("set attribute /big500k/n250000 k first");
    double later = 0;
    for (int k = 0; k < 20; ++k)
        later = std::max(later, timed("set attribute /big500k/n" + std::to_string(k * 24001 + 7) + " k later"));
    f["later_change_500k"] = later;

    // The element's nodes go after the reply, in turns: the probe's
    // longest trip until the element is gone.
    auto const from = clock_type::now();
    w.must("delete /del1m");
    // A command behind the release's turns shows when it is over.
    for (int i = 0; i < 50; ++i) {
        w.must("get /a 0");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    f["delete_1m"] = p.longest_during(from, clock_type::now());
    server->stop();
    return f;
}

} // namespace

int main(int argc, char** argv) { return bench_support::run_stall_rounds(argc, argv, "engine_stalls", one_round); }
