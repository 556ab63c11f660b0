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
//   get_100k, get_1m             `get PATH` of elements of 100,000 and
//                                1,000,000 children (2.4 and 24.9 MB; the
//                                longest of 3 gets)
//   control_get_vs_write_xml     bytes a second of the 100,000-children get
//                                as the client takes them (from sending the
//                                command to the reply's last byte, median of
//                                3), over bytes a second of trevo's write_xml
//                                of the same XML read into a tree here, into
//                                a sink that only counts (median of 5): a
//                                ratio, not a stall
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
#include <sstream>
#include <streambuf>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "stall_probe.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/xml/xml_io.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bench_support;

// Takes bytes and only counts them.
struct counting_buf : std::streambuf {
    std::size_t count = 0;
    std::streamsize xsputn(char const*, std::streamsize n) override {
        count += static_cast<std::size_t>(n);
        return n;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) ++count;
        return traits_type::not_eof(c);
    }
};

// Bytes a second of write_xml of `xml` read into a trevo tree: the median
// of 5 writes.
double write_xml_bytes_per_second(std::string const& xml) {
    using namespace tollary::trevo;
    scoped_document scope;
    document_lock lock(scope.document());
    std::istringstream in(xml);
    node root = read_xml(scope.document(), in);
    std::vector<double> rates;
    for (int i = 0; i < 5; ++i) {
        counting_buf sink;
        std::ostream out(&sink);
        auto const from = clock_type::now();
        write_xml(root, out);
        double const s = std::chrono::duration<double>(clock_type::now() - from).count();
        rates.push_back(static_cast<double>(sink.count) / s);
    }
    root.reset();
    return median(rates);
}

figures one_round(fs::path const& bin, fs::path const& dir) {
    // The reference of the round, before its scheduler starts.
    double const write_xml_rate = write_xml_bytes_per_second(children("big100k", 100000));
    std::printf("write_xml of big100k %.1f MB/s\n", write_xml_rate / 1e6);
    int const port = free_port();
    auto const server = start_scheduler(bin, dir, port,
                                        "<a k=\"0\">text</a>\n  " + children("big1m", 1000000) + "\n  " +
                                            children("big500k", 500000) + "\n  " + children("del1m", 1000000) +
                                            "\n  " + children("big100k", 100000));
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

    auto longest_get = [&](std::string const& path, std::vector<double>* rates) {
        double longest = 0;
        for (int i = 0; i < 3; ++i) {
            auto const from = clock_type::now();
            std::size_t const bytes = w.reply_bytes("get " + path);
            auto const to = clock_type::now();
            longest = std::max(longest, p.longest_during(from, to));
            if (rates) rates->push_back(static_cast<double>(bytes) / std::chrono::duration<double>(to - from).count());
        }
        return longest;
    };
    std::vector<double> get_rates;
    f["get_100k"] = longest_get("/big100k", &get_rates);
    f["control_get_vs_write_xml"] = median(get_rates) / write_xml_rate;
    f["get_1m"] = longest_get("/big1m", nullptr);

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

    // The element's nodes go after the reply, in pieces: the probe's
    // longest trip until the element is gone.
    auto const from = clock_type::now();
    w.must("delete /del1m");
    // A command behind the release's pieces shows when it is over.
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
