// MB/s of the streaming Atom reader on a 1 MB feed (blocks of 16 KiB, as a
// request body arrives), with pugixml's DOM load and bare Expat as
// references; prints the reader's time as a multiple of each.

#include "webhall_core/atom/atom.hpp"

#include <benchmark/benchmark.h>
#include <expat.h>
#include <pugixml.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace {

const std::string& feed() {
    static const std::string doc = [] {
        std::string d = "<feed xmlns='http://www.w3.org/2005/Atom'><id>f</id><title>t</title><updated>u</updated>"
                        "<author><name>n</name></author>";
        // The size is tested before an entry is appended, so the feed ends slightly above 1 MiB,
        // never below it.
        for (int i = 0; d.size() < 1024 * 1024; ++i)
            d += "<entry><id>urn:" + std::to_string(i) + "</id><title>Entry &amp; title " + std::to_string(i) +
                 "</title><updated>2026-01-01T00:00:00Z</updated><link rel='edit' href='http://h/e/" +
                 std::to_string(i) + "'/><category term='news'/><content type='xhtml'><div "
                 "xmlns='http://www.w3.org/1999/xhtml'><p>text</p></div></content></entry>";
        return d + "</feed>";
    }();
    return doc;
}

// Filled by run() under the names "atom", "pugixml" and "expat", and read by main() after the
// benchmarks.
std::map<std::string, double> seconds_per_run;

struct sink : atom::custom_handler {
    // Allocates a handler on each call, so the measured time includes that cost for nested
    // content.
    atom::custom_handler* start_element(const std::string&, const atom::attribute_map&) override { return new sink; }
    void text(const std::string&) override {}
    void end_element() override {}
};
struct entry : atom::entry_handler {
    void id(const std::string& t) override { benchmark::DoNotOptimize(t.size()); }
    atom::custom_handler* content(const std::string&) override { return new sink; }
};
struct feed_h : atom::feed_handler {
    // The member function hides the struct of the same name here, hence the leading ::.
    atom::entry_handler* entry() override { return new ::entry; }
};
struct factory : atom::document_factory {
    atom::feed_handler* create_feed_handler() override { return new feed_h; }
};

template <class F>
void run(benchmark::State& state, const char* name, F&& f) {
    // Fetched before the clock starts; otherwise the first benchmark would be charged for building
    // the feed.
    const auto& doc = feed();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) f(doc);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The library may call a benchmark repeatedly with growing iteration counts; each call
    // overwrites the figure, so the last one stays. 200 iterations in 1 s store 0.005.
    seconds_per_run[name] = s / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_atom_context(benchmark::State& state) {
    run(state, "atom", [](const std::string& doc) {
        atom::context ctx(std::make_unique<factory>());
        // Blocks may end in the middle of a tag. The last one is shorter: a feed of 1048700 bytes
        // gives 64 full blocks and one of 124.
        for (std::size_t at = 0; at < doc.size(); at += 16384)
            ctx.parse_data(doc.data() + at, static_cast<std::int64_t>(std::min<std::size_t>(16384, doc.size() - at)));
        if (!ctx.parse_data(nullptr, 0))
            std::abort();
    });
}

void BM_pugixml_load(benchmark::State& state) {
    run(state, "pugixml", [](const std::string& doc) {
        pugi::xml_document d;
        // Parses a private copy, so the shared feed stays intact; freeing the tree at the end of
        // the lambda is timed too.
        if (!d.load_buffer(doc.data(), doc.size()))
            std::abort();
    });
}

void BM_expat_empty(benchmark::State& state) {
    run(state, "expat", [](const std::string& doc) {
        XML_Parser p = XML_ParserCreateNS(nullptr, '|');
        XML_SetElementHandler(p, [](void*, const char*, const char**) {}, [](void*, const char*) {});
        XML_SetCharacterDataHandler(p, [](void*, const char*, int) {});
        // The whole feed goes in as one final block; at about 1 MiB its size fits an int.
        if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_ERROR)
            std::abort();
        XML_ParserFree(p);
    });
}

BENCHMARK(BM_atom_context)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pugixml_load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_expat_empty)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& s = seconds_per_run;
    // A benchmark filter can leave some out; without this check, operator[] would insert a zero
    // and the ratio would be meaningless. 6 ms against 4 ms prints 1.50.
    if (s.count("atom") && s.count("pugixml") && s.count("expat"))
        std::printf("atom::context time / pugixml load: %.2f; / bare Expat: %.2f\n", s["atom"] / s["pugixml"],
                    s["atom"] / s["expat"]);
    return 0;
}
