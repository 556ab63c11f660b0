// The document tree's XML reading and writing against pugixml, the speed
// reference, on the same generated document of about a million nodes:
// read_xml beside xml_document::load_buffer and beside a bare Expat parse
// of the same bytes in the same 64 KiB chunks (empty callbacks: the
// parser's own cost, which read_xml cannot go below); write_xml beside
// xml_document::save (both indented, into the same counting sink); freeing
// the tree beside reading it; and the heap the tree holds per node (glibc
// mallinfo2 plus the small-object pool's slots in use, growth from before
// the read to after it).
//
// The ratios at the end come from pairs: each pair times the case and its
// reference back to back (the order alternating from pair to pair), and
// the ratio printed is the median of the pairs' ratios, with the lowest
// and highest. On a shared host the same bare parse can take anywhere from
// one to two times as long from one second to the next; two passes a
// fraction of a second apart mostly see the same host, so their ratio is
// steadier than one of separate runs. TREVO_XML_BENCH_PAIRS sets how many
// pairs (11 unless set). The same pairs are then run with the process held
// to one core, and over a document of 10,011 nodes; their medians are the
// lines `ratio: read_one_core_vs_expat` and `ratio: read_10k_vs_expat`.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <sched.h>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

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

std::string make_document(int sections) {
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
}

// 1 + 1000 + 1000 * 500 * 2 = 1,001,001 nodes by default.
std::string const& document_bytes() {
    static std::string const bytes = make_document(sections);
    return bytes;
}

// A small document: 1 + 10 + 10 * 500 * 2 = 10,011 nodes.
constexpr int small_sections = 10;
std::string const& small_document_bytes() {
    static std::string const bytes = make_document(small_sections);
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

using bench_clock = std::chrono::steady_clock;

double milliseconds_since(bench_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(bench_clock::now() - start).count();
}

// One bare Expat parse of the document, in milliseconds.
double expat_parse_pass(std::string const& bytes = document_bytes()) {
    auto const start = bench_clock::now();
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
    return milliseconds_since(start);
}

struct read_pass {
    double read_ms = 0;
    double free_ms = 0;
    double bytes_per_node = 0;
};

// One read_xml of the document, then freeing the tree it built.
read_pass trevo_read_pass(std::string const& bytes = document_bytes(), int nodes = node_count) {
    read_pass r;
    scoped_document scope;
    document_lock lock(scope.document());
    memory_buf buf(bytes);
    std::istream in(&buf);
    // mallinfo2 walks malloc's free lists: not part of the read.
    std::size_t const before = heap_in_use();
    auto const start = bench_clock::now();
    node root = read_xml(scope.document(), in);
    r.read_ms = milliseconds_since(start);
    benchmark::DoNotOptimize(root.get());
    r.bytes_per_node = static_cast<double>(heap_in_use() - before) / static_cast<double>(nodes);
    auto const freeing = bench_clock::now();
    root.reset();
    r.free_ms = milliseconds_since(freeing);
    return r;
}

double pugixml_load_pass(double* bytes_per_node = nullptr) {
    std::string const& bytes = document_bytes();
    pugi::xml_document doc;
    std::size_t const before = heap_in_use();
    auto const start = bench_clock::now();
    pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size());
    double const ms = milliseconds_since(start);
    benchmark::DoNotOptimize(r.status);
    if (bytes_per_node)
        *bytes_per_node = static_cast<double>(heap_in_use() - before) / static_cast<double>(node_count);
    return ms;
}

// The tree and the DOM that the write passes write, read once.
struct written_documents {
    scoped_document scope;
    node root;
    pugi::xml_document pugi_doc;

    written_documents() {
        document_lock lock(scope.document());
        memory_buf source(document_bytes());
        std::istream in(&source);
        root = read_xml(scope.document(), in);
        pugi_doc.load_buffer(document_bytes().data(), document_bytes().size());
    }
    ~written_documents() {
        document_lock lock(scope.document());
        root.reset();
    }
};

written_documents& documents_to_write() {
    static written_documents d;
    return d;
}

// One write into a counting sink; `written` gets the bytes.
double trevo_write_pass(std::size_t* written = nullptr) {
    written_documents& d = documents_to_write();
    document_lock lock(d.scope.document());
    counting_buf sink;
    std::ostream out(&sink);
    auto const start = bench_clock::now();
    write_xml(d.root, out);
    double const ms = milliseconds_since(start);
    if (written) *written = sink.count;
    return ms;
}

double pugixml_save_pass(std::size_t* written = nullptr) {
    written_documents& d = documents_to_write();
    counting_buf sink;
    std::ostream out(&sink);
    auto const start = bench_clock::now();
    d.pugi_doc.save(out, "  ", pugi::format_indent | pugi::format_no_declaration);
    double const ms = milliseconds_since(start);
    if (written) *written = sink.count;
    return ms;
}

void set_input_rate(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_expat_parse(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(expat_parse_pass() / 1e3);
    set_input_rate(state, document_bytes().size());
}

void BM_trevo_read_xml(benchmark::State& state) {
    for (auto _ : state) {
        read_pass const r = trevo_read_pass();
        state.SetIterationTime(r.read_ms / 1e3);
        state.counters["bytes_per_node"] = r.bytes_per_node;
    }
    set_input_rate(state, document_bytes().size());
}

// Releasing the last handle of a tree that read_xml built.
void BM_trevo_free_tree(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(trevo_read_pass().free_ms / 1e3);
}

void BM_pugixml_load_buffer(benchmark::State& state) {
    for (auto _ : state) {
        double bytes_per_node = 0;
        state.SetIterationTime(pugixml_load_pass(&bytes_per_node) / 1e3);
        state.counters["bytes_per_node"] = bytes_per_node;
    }
    set_input_rate(state, document_bytes().size());
}

void BM_trevo_write_xml(benchmark::State& state) {
    std::size_t written = 0;
    for (auto _ : state) state.SetIterationTime(trevo_write_pass(&written) / 1e3);
    state.counters["output_bytes"] = static_cast<double>(written);
    set_input_rate(state, written);
}

void BM_pugixml_save(benchmark::State& state) {
    std::size_t written = 0;
    for (auto _ : state) state.SetIterationTime(pugixml_save_pass(&written) / 1e3);
    state.counters["output_bytes"] = static_cast<double>(written);
    set_input_rate(state, written);
}

void five_passes(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
}
BENCHMARK(BM_expat_parse)->Apply(five_passes);
BENCHMARK(BM_trevo_read_xml)->Apply(five_passes);
BENCHMARK(BM_trevo_free_tree)->Apply(five_passes);
BENCHMARK(BM_pugixml_load_buffer)->Apply(five_passes);
BENCHMARK(BM_trevo_write_xml)->Apply(five_passes);
BENCHMARK(BM_pugixml_save)->Apply(five_passes);

// The ratio of a case to its reference over pairs of passes run back to
// back: median, lowest, highest.
struct paired_ratio {
    char const* label;
    char const* target;
    std::vector<double> ratios;

    double median() {
        if (ratios.empty()) return 0;
        std::sort(ratios.begin(), ratios.end());
        return ratios[ratios.size() / 2];
    }
    void print() {
        if (ratios.empty()) return;
        std::sort(ratios.begin(), ratios.end());
        std::printf("%-30s = %5.2f  (pairs: %zu, lowest %.2f, highest %.2f; target %s)\n", label,
                    ratios[ratios.size() / 2], ratios.size(), ratios.front(), ratios.back(), target);
    }
};

// Runs `fn` with the whole process (and every thread it starts) on the
// CPU the calling thread is on, then gives back the CPUs it had.
template <class Fn> void on_one_core(Fn&& fn) {
    cpu_set_t before;
    CPU_ZERO(&before);
    sched_getaffinity(0, sizeof before, &before);
    cpu_set_t one;
    CPU_ZERO(&one);
    int const cpu = sched_getcpu();
    CPU_SET(cpu < 0 ? 0 : cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    fn();
    sched_setaffinity(0, sizeof before, &before);
}

// Passes over the small document are short: each timed figure is the sum
// of this many, so a single preemption weighs less.
constexpr int small_repeats = 20;

int pair_count() {
    char const* v = std::getenv("TREVO_XML_BENCH_PAIRS");
    int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 11;
}

void print_paired_ratios() {
    paired_ratio read{"read_xml / bare Expat", "<= 1.5", {}};
    paired_ratio load{"read_xml / pugixml load", "none", {}};
    paired_ratio write{"write_xml / pugixml save", "<= 3", {}};
    paired_ratio freeing{"freeing / read_xml", "<= 0.3", {}};
    double most_bytes_per_node = 0;
    double pugixml_bytes_per_node = 0;
    for (int i = 0; i < pair_count(); ++i) {
        bool const case_first = i % 2 == 0;
        double expat = 0, pugi_load = 0, pugi_save = 0, trevo_write = 0;
        read_pass r;
        if (!case_first) expat = expat_parse_pass();
        r = trevo_read_pass();
        if (case_first) expat = expat_parse_pass();
        pugi_load = pugixml_load_pass(&pugixml_bytes_per_node);
        if (case_first) trevo_write = trevo_write_pass();
        pugi_save = pugixml_save_pass();
        if (!case_first) trevo_write = trevo_write_pass();
        read.ratios.push_back(r.read_ms / expat);
        load.ratios.push_back(r.read_ms / pugi_load);
        write.ratios.push_back(trevo_write / pugi_save);
        freeing.ratios.push_back(r.free_ms / r.read_ms);
        most_bytes_per_node = std::max(most_bytes_per_node, r.bytes_per_node);
    }
    std::printf("\nnodes: %d, input bytes: %zu\n", node_count, document_bytes().size());
    read.print();
    load.print();
    write.print();
    freeing.print();
    std::printf("%-30s = %5.0f  (largest of the reads; target <= 250)\n", "read_xml bytes per node",
                most_bytes_per_node);
    std::printf("%-30s = %5.0f  (target none)\n", "pugixml bytes per node", pugixml_bytes_per_node);

    // The same read with the process held to one core: what the parse and
    // the tree building cost together, with no second core to hide either.
    paired_ratio pinned{"read_xml / bare Expat, 1 core", "<= 1.5", {}};
    on_one_core([&] {
        for (int i = 0; i < pair_count(); ++i) {
            double expat = 0;
            if (i % 2) expat = expat_parse_pass();
            double const read_ms = trevo_read_pass().read_ms;
            if (i % 2 == 0) expat = expat_parse_pass();
            pinned.ratios.push_back(read_ms / expat);
        }
    });
    // A document of 10,011 nodes, where what each read costs once (a
    // thread, buffers) shows.
    paired_ratio small{"read_xml / bare Expat, 10k", "<= 1.3", {}};
    int const small_nodes = 1 + small_sections + small_sections * entries * 2;
    for (int i = 0; i < pair_count(); ++i) {
        double expat = 0, read_ms = 0;
        auto expat_passes = [&] {
            for (int k = 0; k < small_repeats; ++k) expat += expat_parse_pass(small_document_bytes());
        };
        if (i % 2) expat_passes();
        for (int k = 0; k < small_repeats; ++k) read_ms += trevo_read_pass(small_document_bytes(), small_nodes).read_ms;
        if (i % 2 == 0) expat_passes();
        small.ratios.push_back(read_ms / expat);
    }
    pinned.print();
    small.print();
    std::printf("ratio: read_one_core_vs_expat %.3f\n", pinned.median());
    std::printf("ratio: read_10k_vs_expat %.3f\n", small.median());
}

// Whether the run only lists the benchmarks (--benchmark_list_tests, as
// the library reads it): then no pairs are run either.
bool only_listing(int argc, char** argv) {
    std::string_view const flag = "--benchmark_list_tests";
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view const a = argv[i];
        if (a.substr(0, flag.size()) != flag) continue;
        std::string_view const rest = a.substr(flag.size());
        if (rest.empty())
            listing = true;
        else if (rest[0] == '=')
            listing = rest != "=false" && rest != "=0" && rest != "=no" && rest != "=f" && rest != "=n";
    }
    return listing;
}

} // namespace

int main(int argc, char** argv) {
    bool const listing = only_listing(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (!listing) print_paired_ratios();
    benchmark::Shutdown();
    return 0;
}
