// One read of 1 MiB through the MOS reader: good heartbeats (the
// reference), messages each left open by the next one's start, and short
// messages that do not parse. Each dropped message makes the reader begin
// again; that must cost about what reading the bytes does, not the rest of
// the read each time. Prints each flood's time per byte against the good
// messages'.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "plexogateway/mos_layer.hpp"
#include "ratio_reporter.hpp"

namespace {

std::string repeated(std::string const& unit) {
    std::string out;
    while (out.size() < (1u << 20)) out += unit;
    return out;
}

struct counter : plexogateway::parsercallback {
    std::size_t parsed = 0, refused = 0;
    void message_parsed(std::string const&, plexogateway::extractlist_ptr) override { ++parsed; }
    void message_refused(std::string const&, plexogateway::extractlist_ptr) override { ++refused; }
};

void read_once(benchmark::State& state, std::string const& wire, bool good) {
    std::size_t messages = 0;
    for (auto _ : state) {
        plexogateway::mos_layer reader("mosreader", "", {}, false);
        counter c;
        reader.set_callback(&c);
        reader.parse(wire);
        if ((good ? c.parsed : c.refused) == 0) std::abort();
        messages = c.parsed + c.refused;
    }
    state.counters["messages"] = static_cast<double>(messages);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}

void BM_good_heartbeats(benchmark::State& state) {
    static std::string const wire = repeated("<mos><mosID>M</mosID><ncsID>N</ncsID><heartbeat/></mos>");
    read_once(state, wire, true);
}

void BM_unclosed_messages(benchmark::State& state) {
    static std::string const wire = repeated("<mos><mosID>M</mosID><ncsID>N</ncsID><heartbeat/>");
    read_once(state, wire, false);
}

void BM_malformed_messages(benchmark::State& state) {
    static std::string const wire = repeated("<mos></x>");
    read_once(state, wire, false);
}

BENCHMARK(BM_good_heartbeats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_unclosed_messages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_malformed_messages)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench_support::ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    double const good = reporter.find("BM_good_heartbeats");
    if (good > 0) {
        std::printf("ratio: mos_unclosed_flood_per_good_heartbeats %.2f\n",
                    reporter.find("BM_unclosed_messages") / good);
        std::printf("ratio: mos_malformed_flood_per_good_heartbeats %.2f\n",
                    reporter.find("BM_malformed_messages") / good);
    }
    return 0;
}
