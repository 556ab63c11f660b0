// The engine while it answers a GET of a large element feed: a probe client
// on the control port does `get` and `set attribute` round trips on its own
// connection the whole time (stall_probe.hpp); the longest round trip that
// overlaps the GET is the stall. The reference is the same probe while
// nothing else runs (its median and longest). Playlists of 1,000 and 10,000 graphic elements with
// data; the GET reads the whole answer over its own connection. Printed:
// `ratio: stall_ms_feed_1k`, `stall_ms_feed_10k` (milliseconds),
// `feed_10k_ms` (the whole GET), and `stall_vs_idle_probe_10k` (the stall
// over the longest idle round trip), medians of --rounds (3): a client
// polling feeds that did not change, whose entries the server copies. Then
// the same two for the 10k feed written whole (`..._written_whole`: each
// round the first GET under another host name, whose entries the server
// has not kept).
//
//   feed_stall [--rounds 3]
//
// The scheduler is bin/scheduler beside bin/bench (-i -n -q, a temporary
// data folder, every listener on a free port).

#include "graphic_elements.hpp"
#include "stall_probe.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bench_support::clock_type;
using bench_support::median;
using bench_support::probe;

// Two playlists of graphic elements with data (1,000 and `elements`) on a
// master template with a model (as the webhall_feed bench's), the
// element-collection mount, the small element the probe changes.
std::string document(int control_port, int http_port, int crashtrail_port, int elements) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<entry><scheduler><crashtrail_server_port>" +
                    std::to_string(crashtrail_port) + "</crashtrail_server_port>" +
                    bench_support::listeners(control_port, http_port, 0) +
                    "</scheduler><logic><entry name=\"init\"/></logic><a k=\"0\"/>"
                    "<config><webhall><root/><element_collection id=\"element_collection\"/></webhall></config>" +
                    bench_support::graphic_master_template() + "<storage>";
    for (int size : {1000, elements}) s += bench_support::graphic_playlist("p" + std::to_string(size), size);
    return s + "</storage></entry>\n";
}

// A whole GET over its own connection; the body's size, or 0 on failure.
std::size_t http_get(int port, std::string const& path, std::string const& host = "127.0.0.1") {
    auto const answer = bench_support::http_request(port, "GET", path, {}, {}, false, host);
    return answer.status == 200 ? answer.body_bytes : 0;
}

struct stall {
    double longest_ms = 0, get_ms = 0;
};

stall measure(probe& p, int http_port, std::string const& path, std::string const& host) {
    auto const from = clock_type::now();
    std::size_t const size = http_get(http_port, path, host);
    auto const to = clock_type::now();
    if (size == 0) throw std::runtime_error("GET " + path + " failed");
    return {p.longest_during(from, to), std::chrono::duration<double, std::milli>(to - from).count()};
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = std::max(1, std::atoi(argv[2]));
    else if (argc != 1) {
        std::cerr << "usage: " << argv[0] << " [--rounds N]\n";
        return 2;
    }
    constexpr int elements = 10000;
    fs::path const bin = fs::canonical("/proc/self/exe").parent_path().parent_path();
    std::string dir = (fs::temp_directory_path() / "feed_stall-XXXXXX").string();
    if (!::mkdtemp(dir.data())) return 1;
    int const control_port = bench_support::free_port(), http_port = bench_support::free_port();
    std::ofstream(dir + "/doc.xml") << document(control_port, http_port, bench_support::free_port(), elements);
    bench_support::child_process server({(bin / "scheduler").string(), "-i", "-n", "-q", "-a", dir, dir + "/doc.xml"},
                                        dir + "/out.txt");
    if (!server.wait_for_port(control_port, std::chrono::seconds(120)) ||
        !server.wait_for_port(http_port, std::chrono::seconds(120))) {
        std::cerr << "the scheduler did not start (" << dir << "/out.txt)\n";
        return 1;
    }
    std::vector<double> idle_longest, idle_median, stall_1k, stall_10k, get_10k, cold_stall_10k, cold_get_10k;
    try {
        // The first GET of each playlist stamps its atom ids (and keeps its
        // entries): not measured.
        for (int size : {1000, elements}) http_get(http_port, "/element_collection/storage/p" + std::to_string(size));
        probe p(control_port);
        for (int round = 0; round < rounds; ++round) {
            {
                p.forget();
                auto const from = clock_type::now();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                auto const to = clock_type::now();
                idle_longest.push_back(p.longest_during(from, to));
                idle_median.push_back(p.median_ms());
            }
            stall_1k.push_back(measure(p, http_port, "/element_collection/storage/p1000", "127.0.0.1").longest_ms);
            stall const big = measure(p, http_port, "/element_collection/storage/p10000", "127.0.0.1");
            stall_10k.push_back(big.longest_ms);
            get_10k.push_back(big.get_ms);
            std::printf("round %d: idle probe p50 %.3f ms, longest %.3f ms; stall 1k %.2f ms, 10k %.2f ms; "
                        "GET 10k %.1f ms\n",
                        round + 1, idle_median.back(), idle_longest.back(), stall_1k.back(), stall_10k.back(),
                        get_10k.back());
            std::fflush(stdout);
        }
        // Another host is another base URI in every entry: the first GET
        // under it writes the whole feed (the entries kept for the others
        // stay as they are).
        for (int round = 0; round < rounds; ++round) {
            stall const cold = measure(p, http_port, "/element_collection/storage/p10000",
                                       "round" + std::to_string(round) + ".invalid");
            cold_stall_10k.push_back(cold.longest_ms);
            cold_get_10k.push_back(cold.get_ms);
            std::printf("written whole %d: stall %.2f ms; GET 10k %.1f ms\n", round + 1, cold_stall_10k.back(),
                        cold_get_10k.back());
            std::fflush(stdout);
        }
    } catch (std::exception const& e) {
        std::cerr << e.what() << " (" << dir << "/out.txt)\n";
        return 1;
    }
    server.stop();
    fs::remove_all(dir);
    bench_support::print_ratio("stall_ms_feed_1k", median(stall_1k));
    bench_support::print_ratio("stall_ms_feed_10k", median(stall_10k));
    bench_support::print_ratio("feed_10k_ms", median(get_10k));
    bench_support::print_ratio("stall_ms_feed_10k_written_whole", median(cold_stall_10k));
    bench_support::print_ratio("feed_10k_written_whole_ms", median(cold_get_10k));
    bench_support::print_ratio("stall_vs_idle_probe_10k", median(stall_10k) / median(idle_longest));
    return 0;
}
