// parse_distribution_bundle of a 2,000-entry bundle (two published
// derivatives each, as the media asset service writes them) against a
// plain pugixml load of the same text; prints the reader's time as a
// multiple of the load's.

#include "tarsel_core/availability_entry.hpp"

#include "kerrow/log/logger.hpp"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// The first call builds the text and it is kept until the process ends, so both benchmarks and the
// byte count in main see the same 2,000 entries and 4,000 derivatives.
std::string const& bundle() {
    static std::string const text = [] {
        std::string d = R"(<atom:feed xmlns:atom="http://www.w3.org/2005/Atom" xmlns:mam="http://www.morvane.com/schema/mam")"
                        R"( xmlns:media="http://search.yahoo.com/mrss/" xmlns:bgfx="http://www.morvane.com/schema/bgfx">)"
                        "<atom:id>urn:bundle:1</atom:id><atom:title>bundle</atom:title>";
        for (int i = 0; i < 2000; ++i) {
            std::string const n = std::to_string(i);
            d += "<atom:entry><atom:id>urn:availability:" + n + "</atom:id><atom:title>asset " + n +
                 "</atom:title><atom:link rel=\"edit\" href=\"http://mam/availability/" + n +
                 "\"/><atom:link rel=\"self\" href=\"http://mam/availability/" + n +
                 "\"/><atom:link rel=\"distributionplan\" href=\"http://mam/plans/1\"/>"
                 "<atom:content type=\"application/xml\"><mam:availability><mam:asset href=\"http://mam/assets/" +
                 n + "\"/>";
            // Both derivatives of an entry share the clip and the image and differ only in their
            // publishing point. Progress depends on the entry and wraps after 100: entry 100 gives
            // 100, entry 101 gives 0.
            for (int p = 0; p < 2; ++p)
                d += "<mam:publishedderivative><mam:publishingpoint href=\"http://mam/pp/" + std::to_string(p) +
                     "\"><atom:id>urn:pp:" + std::to_string(p) +
                     "</atom:id></mam:publishingpoint><mam:progress total=\"100\">" + std::to_string(i % 101) +
                     "</mam:progress><mam:state description=\"in transfer\">transferring</mam:state>"
                     "<media:content url=\"clip_" + n + ".mxf\"/><bgfx:image uuid=\"u-" + n +
                     "\"/></mam:publishedderivative>";
            d += "</mam:availability></atom:content></atom:entry>";
        }
        return d + "</atom:feed>";
    }();
    return text;
}

// Filled by run and read by main once the benchmarks are done. The keys must match the names main
// looks up, or no ratio is printed.
std::map<std::string, double> seconds_per_run;

template <class F>
void run(benchmark::State& state, char const* name, F&& f) {
    // Fetched before the clock starts, so generating the text is not timed.
    auto const& text = bundle();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) f(text);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The library may call a benchmark several times with growing iteration counts. Each call
    // overwrites the entry, so the figure of the last one stays.
    seconds_per_run[name] = s / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_parse_distribution_bundle(benchmark::State& state) {
    auto logger = std::make_shared<kerrow::line_logger>("", 50);
    run(state, "reader", [&](std::string const& text) {
        auto entries = tollary::plugin::dramsey3::parse_distribution_bundle(text, logger);
        // A reader that dropped entries would look fast, so a wrong count ends the process before
        // a ratio can be printed.
        if (entries->size() != 2000) std::abort();
        benchmark::DoNotOptimize(entries);
    });
}

void BM_pugixml_load(benchmark::State& state) {
    run(state, "pugixml", [](std::string const& text) {
        pugi::xml_document d;
        // load_buffer parses a copy of the text, and the document is freed at the end of the
        // iteration, so copying and freeing are part of the reference time.
        if (!d.load_buffer(text.data(), text.size())) std::abort();
        benchmark::DoNotOptimize(d.first_child());
    });
}

BENCHMARK(BM_parse_distribution_bundle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pugixml_load)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& s = seconds_per_run;
    // A benchmark filter can leave either case out. Without this test operator[] would insert a
    // zero for it and the division would mean nothing.
    if (s.count("reader") && s.count("pugixml"))
        std::printf("parse_distribution_bundle time / pugixml load: %.2f (%zu bytes, 2000 entries)\n",
                    s["reader"] / s["pugixml"], bundle().size());
    return 0;
}
