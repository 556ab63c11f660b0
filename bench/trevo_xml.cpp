// The document tree's XML reading and writing against pugixml, the speed
// reference, on the same generated document of about a million nodes:
// read_xml beside xml_document::load_buffer and beside a bare Expat parse
// of the same bytes in the same 64 KiB chunks (empty callbacks: the
// parser's own cost, which read_xml cannot go below); write_xml beside
// xml_document::save (both indented, into the same counting sink); freeing
// the tree beside reading it; and the heap the tree holds per node (glibc
// mallinfo2 plus the small-object pool's slots in use, growth from before
// the read to after it). The ratios are printed after the runs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <map>
#include <sstream>
#include <streambuf>
#include <vector>
#include <string>

#include <expat.h>
#include <pugixml.hpp>

#include "kerrow/core/small_pool.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/xml/xml_io.hpp"

namespace {

using namespace tollary::trevo;

// TREVO_XML_BENCH_SECTIONS sets a smaller document for instruction
// counting under callgrind (100 gives 100,101 nodes).
int const sections = [] {
    char const* v = std::getenv("TREVO_XML_BENCH_SECTIONS");
    int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 1000;
}();
constexpr int entries = 500; // each an element with one text: 2 nodes
int const node_count = 1 + sections + sections * entries * 2;
// The read size of kerrow::xml::xml_producer::parse.
constexpr std::size_t chunk_size = 64 * 1024;

// 1 + 1000 + 1000 * 500 * 2 = 1,001,001 nodes by default.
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

// Heap held by live objects: malloc's bytes in use (heap and mapped
// chunks), with the small-object pool's room counted as its slots in use
// (it keeps freed slots for reuse, so a read after the first would
// otherwise seem to cost nothing).
std::size_t heap_in_use() {
    struct mallinfo2 const m = mallinfo2();
    kerrow::small_pool::usage const u = kerrow::small_pool::current_usage();
    return m.uordblks + m.hblkhd - u.reserved_bytes + u.in_use_bytes;
}

void BM_expat_parse(benchmark::State& state) {
    std::string const& bytes = document_bytes();
    for (auto _ : state) {
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetElementHandler(
            parser, [](void*, XML_Char const*, XML_Char const**) {}, [](void*, XML_Char const*) {});
        XML_SetCharacterDataHandler(parser, [](void*, XML_Char const*, int) {});
        memory_buf buf(bytes);
        std::vector<char> chunk(chunk_size);
        XML_Status status = XML_STATUS_OK;
        for (;;) {
            std::streamsize got = buf.sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            bool const last = got < static_cast<std::streamsize>(chunk.size());
            status = XML_Parse(parser, chunk.data(), static_cast<int>(got), last ? XML_TRUE : XML_FALSE);
            if (last || status != XML_STATUS_OK) break;
        }
        benchmark::DoNotOptimize(status);
        XML_ParserFree(parser);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_expat_parse)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_trevo_read_xml(benchmark::State& state) {
    std::string const& bytes = document_bytes();
    for (auto _ : state) {
        scoped_document scope;
        document_lock lock(scope.document());
        memory_buf buf(bytes);
        std::istream in(&buf);
        // mallinfo2 walks malloc's free lists: not part of the read.
        state.PauseTiming();
        std::size_t const before = heap_in_use();
        state.ResumeTiming();
        node root = read_xml(scope.document(), in);
        benchmark::DoNotOptimize(root.get());
        state.PauseTiming();
        state.counters["bytes_per_node"] =
            static_cast<double>(heap_in_use() - before) / static_cast<double>(node_count);
        root.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_trevo_read_xml)->Unit(benchmark::kMillisecond)->Iterations(5);

// Releasing the last handle of a tree that read_xml built.
void BM_trevo_free_tree(benchmark::State& state) {
    std::string const& bytes = document_bytes();
    for (auto _ : state) {
        state.PauseTiming();
        scoped_document scope;
        document_lock lock(scope.document());
        memory_buf buf(bytes);
        std::istream in(&buf);
        node root = read_xml(scope.document(), in);
        state.ResumeTiming();
        root.reset();
    }
}
BENCHMARK(BM_trevo_free_tree)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_pugixml_load_buffer(benchmark::State& state) {
    std::string const& bytes = document_bytes();
    for (auto _ : state) {
        pugi::xml_document doc;
        state.PauseTiming();
        std::size_t const before = heap_in_use();
        state.ResumeTiming();
        pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(r.status);
        state.PauseTiming();
        state.counters["bytes_per_node"] =
            static_cast<double>(heap_in_use() - before) / static_cast<double>(node_count);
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
    std::map<std::string, double> bytes_per_node;

    void ReportRuns(std::vector<Run> const& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (auto const& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            real_time[r.benchmark_name()] = r.GetAdjustedRealTime();
            auto c = r.counters.find("bytes_per_node");
            if (c != r.counters.end()) bytes_per_node[r.benchmark_name()] = c->second;
        }
    }
};

void print_ratio(ratio_reporter const& r, char const* tree, char const* reference, char const* target) {
    auto a = r.real_time.find(tree);
    auto b = r.real_time.find(reference);
    if (a == r.real_time.end() || b == r.real_time.end() || b->second <= 0) return;
    std::printf("%-34s / %-38s = %5.2f  (target %s)\n", tree, reference, a->second / b->second, target);
}

void print_bytes_per_node(ratio_reporter const& r, char const* name, char const* target) {
    auto a = r.bytes_per_node.find(name);
    if (a == r.bytes_per_node.end()) return;
    std::printf("%-34s bytes per node %.0f  (target %s)\n", name, a->second, target);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nnodes: %d, input bytes: %zu\n", node_count, document_bytes().size());
    print_ratio(reporter, "BM_trevo_read_xml/iterations:5", "BM_expat_parse/iterations:5", "<= 1.5");
    print_ratio(reporter, "BM_trevo_read_xml/iterations:5", "BM_pugixml_load_buffer/iterations:5", "none");
    print_ratio(reporter, "BM_trevo_write_xml/iterations:5", "BM_pugixml_save/iterations:5", "<= 3");
    print_ratio(reporter, "BM_trevo_free_tree/iterations:5", "BM_trevo_read_xml/iterations:5", "<= 0.3");
    print_bytes_per_node(reporter, "BM_trevo_read_xml/iterations:5", "<= 250");
    print_bytes_per_node(reporter, "BM_pugixml_load_buffer/iterations:5", "none");
    benchmark::Shutdown();
    return 0;
}
