// A playlist of 1,000 graphic elements with data, written as the feed of
// the element collection (editable entries, inline payloads, snapshot
// thumbnails) by the collection manager a GET runs, beside pugixml building
// the same document node by node and saving it without indentation (the
// speed reference). While the feed is written another thread takes the
// document lock every 200 us, as the engine's passes do; the longest it
// waited is the counter "longest_wait_ms" (the feed lets others in between
// its entries). The ratio is printed after the runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "element_library/element_factory.hpp"
#include "element_library/generic_element.hpp"
#include "kerrow_atom/syndication.hpp"
#include "morflib/namespaces.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/memory_document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"
#include "webhall_core/collection_manager.hpp"
#include "entry_cache.hpp"
#include "webhall_core/preview_configuration.hpp"

namespace {

using namespace tollary;
namespace webhall = tollary::plugin::webhall;

constexpr int element_count = 1000;

std::string escaped(std::string const& xml) {
    std::string out;
    for (char c : xml) out += c == '<' ? std::string("&lt;") : c == '>' ? std::string("&gt;") : std::string(1, c);
    return out;
}

std::string show_xml() {
    std::string const model = std::string("<model xmlns=\"") + morflib::MORF_NAMESPACE +
                              "\"><schema><fielddef name='title' mediatype='text/plain'><value>T</value></fielddef>"
                              "<fielddef name='sub' mediatype='text/plain'><value>S</value></fielddef></schema></model>";
    std::string s = "<entry><entry name='leaves'><entry name='t1'><entry name='plexo'/><entry name='data'>"
                    "<entry name='title'>t</entry><entry name='sub'>s</entry></entry></entry></entry>"
                    "<entry name='mt'><entry name='m'><entry name='layers'><selector><ref>/leaves/t1</ref></selector>"
                    "</entry><entry name='model_xml'>" +
                    escaped(model) + "</entry></entry></entry><playlist name='p'><elements>";
    for (int i = 0; i < element_count; ++i)
        s += "<entry name='" + std::to_string(i) + "' keywords='news sport' take_duration='5' channel='A'>"
             "<entry name='master_template'>/mt/m</entry><entry name='data'><entry name='title'>Title " +
             std::to_string(i) + " &amp; more</entry><entry name='sub'>Line " + std::to_string(i) +
             "</entry></entry></entry>";
    return s + "</elements></playlist></entry>";
}

// GET http://h/element_collection/p
class feed_request : public kerrow::http::request {
public:
    kerrow::http::method method() override { return kerrow::http::GET; }
    kerrow::net::URI base_uri() override { return kerrow::net::URI("http://h/"); }
    kerrow::net::URI uri() override { return kerrow::net::URI("http://h/element_collection/p"); }
    query_map const& query() override { return query_; }
    kerrow::http::mime_type content_type() override { return {}; }
    std::string header(std::string const&) override { return {}; }
    std::string remote_address() override { return "127.0.0.1"; }
    std::vector<kerrow::http::media_range> const& accept() override { return accept_; }

private:
    query_map query_;
    std::vector<kerrow::http::media_range> accept_;
};

struct fixture {
    fixture() {
        doc = scope.document();
        {
            trevo::document_lock lock(doc);
            doc->insert_before(trevo::treeutil::xml_to_element(doc, show_xml()), trevo::node::null);
        }
        // Stamps updated and atomid once, so that every run writes alike.
        (void)write();
    }

    // The feed a GET of /element_collection/p answers, with a thread that
    // keeps asking for the document lock meanwhile.
    std::string write() {
        std::atomic<bool> done{false};
        std::atomic<std::int64_t> longest{0};
        std::thread contender([&] {
            while (!done) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                auto const asked = std::chrono::steady_clock::now();
                trevo::document_lock lock(doc);
                auto const waited = (std::chrono::steady_clock::now() - asked).count();
                if (waited > longest) longest = waited;
            }
        });
        {
            // The entries the last run kept would be copied: every run
            // writes them (bench/feed_stall measures the copies).
            trevo::document_lock lock(doc);
            trevo::treeutil::get_entry(doc.as_node(), "/p")->remove_component(webhall::entry_cache::component_key);
        }
        auto req = std::make_shared<feed_request>();
        webhall::element_collection_manager manager(req, doc, preview, kerrow::get_logger_context());
        std::string feed = manager.get_feed(element_count);
        done = true;
        contender.join();
        longest_wait = static_cast<double>(longest.load()) / 1e6;
        return feed;
    }

    trevo::scoped_document scope;
    trevo::document doc;
    webhall::static_preview_configuration preview{
        nullptr, webhall::preview_settings{"144", "256", std::nullopt, "http://preview/snap?r={request}&p={payload-url}", ""}};
    double longest_wait = 0;
};

fixture& shared_fixture() {
    static fixture f;
    return f;
}

void BM_webhall_entries(benchmark::State& state) {
    fixture& f = shared_fixture();
    std::size_t written = 0;
    double longest = 0;
    for (auto _ : state) {
        std::string const feed = f.write();
        written = feed.size();
        longest = std::max(longest, f.longest_wait);
        benchmark::DoNotOptimize(feed.data());
    }
    state.counters["longest_wait_ms"] = longest;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}
BENCHMARK(BM_webhall_entries)->Unit(benchmark::kMillisecond)->Iterations(10);

void copy_into(pugi::xml_node target, pugi::xml_node source) {
    for (pugi::xml_node child = source.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata) {
            target.append_child(pugi::node_pcdata).set_value(child.value());
            continue;
        }
        pugi::xml_node made = target.append_child(child.name());
        for (pugi::xml_attribute a = child.first_attribute(); a; a = a.next_attribute())
            made.append_attribute(a.name()) = a.value();
        copy_into(made, child);
    }
}

// The same document built with pugixml's own calls and saved.
void BM_pugixml_build_and_save(benchmark::State& state) {
    static pugi::xml_document const model = [] {
        pugi::xml_document d;
        d.load_string(shared_fixture().write().c_str());
        return d;
    }();
    std::size_t written = 0;
    for (auto _ : state) {
        pugi::xml_document doc;
        copy_into(doc, model);
        std::ostringstream out;
        doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
        written = out.str().size();
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}
BENCHMARK(BM_pugixml_build_and_save)->Unit(benchmark::kMillisecond)->Iterations(10);

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    ratio_reporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(std::vector<Run> const& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (auto const& r : runs)
            if (r.run_type == Run::RT_Iteration) real_time[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    std::map<std::string, double> real_time;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto const a = reporter.real_time.find("BM_webhall_entries/iterations:10");
    auto const b = reporter.real_time.find("BM_pugixml_build_and_save/iterations:10");
    if (a != reporter.real_time.end() && b != reporter.real_time.end() && b->second > 0)
        std::printf("\n%d entries: webhall / pugixml build and save = %.2f\n", element_count, a->second / b->second);
    benchmark::Shutdown();
    return 0;
}
