// Persisting a document of about a million nodes from its snapshot while a
// second thread keeps changing the live tree, each change under the
// document lock. The writer never takes the lock, so the changing thread
// goes on at full speed: the counters show how many changes it made during
// the write and the longest it ever waited for the lock.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/xml/persist.hpp"

namespace {

using namespace tollary::trevo;
using clock_type = std::chrono::steady_clock;

constexpr int sections = 1000;
constexpr int entries = 500; // each an element with one text: 2 nodes

// 1 + 1000 + 1000 * 500 * 2 = 1,001,001 nodes.
node build(document const& doc, std::vector<node>& leaves) {
    node root = doc->create_element("catalogue");
    for (int i = 0; i < sections; ++i) {
        node s = doc->create_element("section");
        s->set_attribute("name", "s" + std::to_string(i));
        for (int j = 0; j < entries; ++j) {
            node e = doc->create_element("entry");
            e->set_attribute("name", "e" + std::to_string(j));
            e->set_attribute("id", std::to_string(i * entries + j));
            e->insert_before(doc->create_text_node("value & text " + std::to_string(j)), node::null);
            s->insert_before(e, node::null);
            leaves.push_back(e);
        }
        root->insert_before(s, node::null);
    }
    doc->insert_before(root, node::null);
    return root;
}

struct temp_folder {
    std::filesystem::path dir;
    temp_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "persist_bench_XXXXXX").string();
        if (char* made = mkdtemp(pattern.data())) dir = made;
    }
    ~temp_folder() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_persist_while_changing(benchmark::State& state) {
    temp_folder folder;
    std::string const file = (folder.dir / "doc.xml").string();
    auto quiet = std::make_shared<kerrow::line_logger>("bench", 0);
    scoped_document scope;
    document doc = scope.document();
    std::vector<node> leaves;
    node root;
    {
        document_lock lock(doc);
        root = build(doc, leaves);
    }

    std::atomic<bool> writing{false}, stop{false};
    std::atomic<long long> changes_during_write{0}, max_wait_ns{0};
    std::thread changer([&] {
        std::mt19937 random(42);
        std::uniform_int_distribution<std::size_t> pick(0, leaves.size() - 1);
        long long n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            auto const asked = clock_type::now();
            document_lock lock(doc);
            auto const waited = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - asked).count();
            if (waited > max_wait_ns.load(std::memory_order_relaxed)) max_wait_ns.store(waited);
            leaves[pick(random)]->set_attribute("changed", std::to_string(++n));
            if (writing.load(std::memory_order_relaxed)) changes_during_write.fetch_add(1, std::memory_order_relaxed);
        }
    });

    long long bytes = 0;
    for (auto _ : state) {
        subtree_location location{"/", nullptr};
        {
            document_lock lock(doc); // the snapshot alone is taken under the lock
            location.snapshot = root->create_snapshot();
        }
        writing = true;
        persist_ostream out(file, quiet);
        persist_to_xml(location, out);
        writing = false;
        bytes += static_cast<long long>(std::filesystem::file_size(file));
    }
    stop = true;
    changer.join();

    state.SetBytesProcessed(bytes);
    state.counters["nodes"] = benchmark::Counter(1001001.0 * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
    state.counters["changes_during_writes"] = static_cast<double>(changes_during_write.load());
    state.counters["changes_per_s"] =
        benchmark::Counter(static_cast<double>(changes_during_write.load()), benchmark::Counter::kIsRate);
    state.counters["max_lock_wait_us"] = static_cast<double>(max_wait_ns.load()) / 1000.0;

    document_lock lock(doc);
    leaves.clear();
    root.reset();
}
BENCHMARK(BM_persist_while_changing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();
