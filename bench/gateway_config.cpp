// Configuration reads from gateway threads: configurationmgr::get (one hash
// lookup and the map's mutex, no document lock) against the reference, the
// same value read from the tree under the document lock. Four threads read
// at once. Prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "plexogateway/configurationmgr.hpp"
#include "ratio_reporter.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"

namespace {

namespace trevo = tollary::trevo;

struct fixture {
    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    trevo::node config;
    std::unique_ptr<plexogateway::configurationmgr> mgr;

    fixture() {
        std::string xml = "<entry name=\"config\">";
        for (int m = 0; m < 20; ++m) {
            xml += "<entry name=\"map" + std::to_string(m) + "\">";
            for (int k = 0; k < 50; ++k)
                xml += "<entry name=\"key" + std::to_string(k) + "\" value=\"v" + std::to_string(k) + "\"/>";
            xml += "</entry>";
        }
        xml += "</entry>";
        trevo::document_lock lock(doc);
        config = trevo::treeutil::xml_to_element(doc, xml);
        doc->insert_before(config, trevo::node::null);
        mgr = std::make_unique<plexogateway::configurationmgr>(
            tollary::schedule::item(kerrow::weak_task_serializer(), config), config, trevo::node());
    }
    ~fixture() {
        trevo::document_lock lock(doc);
        mgr.reset();
    }
};

fixture& shared_fixture() {
    static fixture f;
    return f;
}

void BM_synced_map_get(benchmark::State& state) {
    fixture& f = shared_fixture();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.mgr->get("map" + std::to_string(i % 20), "key" + std::to_string(i % 50), true));
        ++i;
    }
}
BENCHMARK(BM_synced_map_get)->Threads(4)->UseRealTime();

void BM_reference_tree_lookup_under_lock(benchmark::State& state) {
    fixture& f = shared_fixture();
    int i = 0;
    for (auto _ : state) {
        trevo::document_lock lock(f.doc);
        trevo::node n =
            trevo::treeutil::get_entry(f.config, "map" + std::to_string(i % 20) + "/key" + std::to_string(i % 50));
        benchmark::DoNotOptimize(n ? n->get_attribute("value") : std::string());
        ++i;
    }
}
BENCHMARK(BM_reference_tree_lookup_under_lock)->Threads(4)->UseRealTime();


} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench_support::ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double const ours = reporter.find("BM_synced_map_get");
    double const reference = reporter.find("BM_reference_tree_lookup_under_lock");
    if (ours > 0 && reference > 0)
        std::printf("synced map read vs tree lookup under the document lock: %.2fx faster\n", reference / ours);
    benchmark::Shutdown();
    return 0;
}
