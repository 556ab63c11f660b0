// The document tree's XML reading and writing against pugixml, the speed
// reference, on the same generated document of about a million nodes:
// read_xml beside xml_document::load_buffer, write_xml beside
// xml_document::save (both indented, into the same counting sink). The
// ratios (tree / pugixml) are printed after the runs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>

#include <pugixml.hpp>

#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/xml/xml_io.hpp"

namespace {

using namespace tollary::trevo;

constexpr int sections = 1000;
constexpr int entries = 500; // each an element with one text: 2 nodes

// 1 + 1000 + 1000 * 500 * 2 = 1,001,001 nodes.
std::string const& document_bytes() {
    static std::string const bytes = [] {
        std::string s = "<catalogue version=\"1\">\n";
        for (int i = 0; i < sections; ++i) {
            s += "  <section name=\"s" + std::to_string(i) + "\" kind=\"k" + std::to_string(i % 7) + "\">\n";
            for (int j = 0; j < entries; ++j)
                s += "    <entry name=\"e" + std::to_string(j) + "\" id=\"" + std::to_string(i * entries + j) +
                     "\">value &amp; text " + std::to_string(j) + "</entry>\n";
            s += "  </section>\n";
        }
        s += "</catalogue>\n";
        return s;
    }();
    return bytes;
}

// Reads straight from the bytes, without a copy.
class memory_buf : public std::streambuf {
public:
    explicit memory_buf(std::string const& s) {
        char* p = const_cast<char*>(s.data());
        setg(p, p, p + s.size());
    }
};

// Counts what is written and keeps nothing.
class counting_buf : public std::streambuf {
public:
    std::size_t count = 0;

protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) ++count;
        return c;
    }
    std::streamsize xsputn(char const*, std::streamsize n) override {
        count += static_cast<std::size_t>(n);
        return n;
    }
};

void BM_trevo_read_xml(benchmark::State& state) {
    std::string const& bytes = document_bytes();
    for (auto _ : state) {
        scoped_document scope;
        document_lock lock(scope.document());
        memory_buf buf(bytes);
        std::istream in(&buf);
        node root = read_xml(scope.document(), in);
        benchmark::DoNotOptimize(root.get());
        state.PauseTiming();
        root.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_trevo_read_xml)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_pugixml_load_buffer(benchmark::State& state) {
    std::string const& bytes = document_bytes();
    for (auto _ : state) {
        pugi::xml_document doc;
        pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(r.status);
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_pugixml_load_buffer)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_trevo_write_xml(benchmark::State& state) {
    scoped_document scope;
    document_lock lock(scope.document());
    memory_buf source(document_bytes());
    std::istream in(&source);
    node root = read_xml(scope.document(), in);
    std::size_t written = 0;
    for (auto _ : state) {
        counting_buf sink;
        std::ostream out(&sink);
        write_xml(root, out);
        written = sink.count;
    }
    state.counters["output_bytes"] = static_cast<double>(written);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}
BENCHMARK(BM_trevo_write_xml)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_pugixml_save(benchmark::State& state) {
    pugi::xml_document doc;
    doc.load_buffer(document_bytes().data(), document_bytes().size());
    std::size_t written = 0;
    for (auto _ : state) {
        counting_buf sink;
        std::ostream out(&sink);
        doc.save(out, "  ", pugi::format_indent | pugi::format_no_declaration);
        written = sink.count;
    }
    state.counters["output_bytes"] = static_cast<double>(written);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}
BENCHMARK(BM_pugixml_save)->Unit(benchmark::kMillisecond)->Iterations(5);

// Keeps the mean time of every run, to print the ratios at the end.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    ratio_reporter() : ConsoleReporter(OO_Tabular) {}

    std::map<std::string, double> real_time;

    void ReportRuns(std::vector<Run> const& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (auto const& r : runs)
            if (r.run_type == Run::RT_Iteration) real_time[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
};

void print_ratio(ratio_reporter const& r, char const* tree, char const* reference) {
    auto a = r.real_time.find(tree);
    auto b = r.real_time.find(reference);
    if (a == r.real_time.end() || b == r.real_time.end() || b->second <= 0) return;
    std::printf("%-28s / %-28s = %.2f\n", tree, reference, a->second / b->second);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nnodes: %d, input bytes: %zu\n", 1 + sections + sections * entries * 2, document_bytes().size());
    print_ratio(reporter, "BM_trevo_read_xml/iterations:5", "BM_pugixml_load_buffer/iterations:5");
    print_ratio(reporter, "BM_trevo_write_xml/iterations:5", "BM_pugixml_save/iterations:5");
    benchmark::Shutdown();
    return 0;
}
