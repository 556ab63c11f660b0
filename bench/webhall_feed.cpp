// A playlist of 1,000 graphic elements with data, written as the feed of
// the element collection (editable entries, inline payloads, snapshot
// thumbnails) by the collection manager a GET runs, beside pugixml building
// the same document node by node and saving it without indentation (the
// speed reference). While the feed is written another thread takes the
// document lock every 200 us, as the engine's passes do; the longest it
// waited is the counter "longest_wait_ms" (the feed lets others in between
// its entries). The ratio is printed after the runs. Then the memory the
// kept entries take: 40 playlists of 2,000 such elements with a longer
// text each (feeds of 7.7 MiB), each feed
// fetched once, and the growth of the resident set (after malloc_trim, so
// that freed heap is not counted) as `ratio: kept_entries_rss_mib`.

#include <benchmark/benchmark.h>

#include <malloc.h>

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
#include "entry_budget.hpp"
#include "entry_cache.hpp"
#include "webhall_core/preview_configuration.hpp"

#include "bench_support.hpp"

namespace {

using namespace tollary;
namespace webhall = tollary::plugin::webhall;

constexpr int element_count = 1000;

std::string escaped(std::string const& xml) {
    std::string out;
    for (char c : xml) out += c == '<' ? std::string("&lt;") : c == '>' ? std::string("&gt;") : std::string(1, c);
    return out;
}

// The shared leaves and master template, then `playlists` playlists of
// `elements` graphic elements with data each: "p" for one, else "p0"...;
// with `body` characters of a third field when it is not 0.
std::string show_xml(int elements, int playlists = 1, std::size_t body = 0) {
    std::string const model = std::string("<model xmlns=\"") + morflib::MORF_NAMESPACE +
                              "\"><schema><fielddef name='title' mediatype='text/plain'><value>T</value></fielddef>"
                              "<fielddef name='sub' mediatype='text/plain'><value>S</value></fielddef>" +
                              (body ? "<fielddef name='body' mediatype='text/plain'><value>B</value></fielddef>" : "") +
                              "</schema></model>";
    std::string s = "<entry><entry name='leaves'><entry name='t1'><entry name='plexo'/><entry name='data'>"
                    "<entry name='title'>t</entry><entry name='sub'>s</entry></entry></entry></entry>"
                    "<entry name='mt'><entry name='m'><entry name='layers'><selector><ref>/leaves/t1</ref></selector>"
                    "</entry><entry name='model_xml'>" +
                    escaped(model) + "</entry></entry></entry>";
    for (int p = 0; p < playlists; ++p) {
        s += "<playlist name='p" + (playlists == 1 ? std::string() : std::to_string(p)) + "'><elements>";
        for (int i = 0; i < elements; ++i) {
            std::string const number = std::to_string(i);
            s += "<entry name='" + number + "' keywords='news sport' take_duration='5' channel='A'>"
                 "<entry name='master_template'>/mt/m</entry><entry name='data'><entry name='title'>Title " +
                 number + " &amp; more</entry><entry name='sub'>Line " + number + "</entry>";
            if (body) {
                std::string text;
                while (text.size() < body) text += "Story " + number + " of playlist " + std::to_string(p) + ". ";
                s += "<entry name='body'>" + text + "</entry>";
            }
            s += "</entry></entry>";
        }
        s += "</elements></playlist>";
    }
    return s + "</entry>";
}

// GET http://h/element_collection/<playlist>
class feed_request : public kerrow::http::request {
public:
    explicit feed_request(std::string const& playlist = "p")
        : uri_("http://h/element_collection/" + playlist) {}
    kerrow::http::method method() override { return kerrow::http::GET; }
    kerrow::net::URI base_uri() override { return kerrow::net::URI("http://h/"); }
    kerrow::net::URI uri() override { return uri_; }
    query_map const& query() override { return query_; }
    kerrow::http::mime_type content_type() override { return {}; }
    std::string header(std::string const&) override { return {}; }
    std::string remote_address() override { return "127.0.0.1"; }
    std::vector<kerrow::http::media_range> const& accept() override { return accept_; }

private:
    kerrow::net::URI uri_;
    query_map query_;
    std::vector<kerrow::http::media_range> accept_;
};

struct fixture {
    fixture() {
        doc = scope.document();
        {
            trevo::document_lock lock(doc);
            doc->insert_before(trevo::treeutil::xml_to_element(doc, show_xml(element_count)), trevo::node::null);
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

// What the process grew by in MiB (0 before the run).
double kept_entries_rss_mib = 0;

// 40 playlists of 2,000 elements (entries of about 4 KB: a feed of 7.7
// MiB), each feed fetched once: the growth is what the server keeps of
// them. Each feed is first written and its
// entries dropped, so that the stamps it adds to the tree come before.
void BM_kept_entries_rss(benchmark::State& state) {
    constexpr int playlists = 40;
    constexpr int elements = 2000;
    constexpr std::size_t body = 2000;
    webhall::static_preview_configuration const preview{
        nullptr, webhall::preview_settings{"144", "256", std::nullopt, "http://preview/snap?r={request}&p={payload-url}", ""}};
    for (auto _ : state) {
        trevo::scoped_document scope;
        trevo::document doc = scope.document();
        {
            trevo::document_lock lock(doc);
            doc->insert_before(trevo::treeutil::xml_to_element(doc, show_xml(elements, playlists, body)), trevo::node::null);
        }
        // In pieces of 0.3 ms, as on the engine's loop; the longest piece
        // (the feeds past the bound also drop the oldest collections' entries).
        std::vector<double> pieces_ms;
        auto const fetch = [&](int p) {
            auto req = std::make_shared<feed_request>("p" + std::to_string(p));
            auto const feed = webhall::element_collection_manager(req, doc, preview, kerrow::get_logger_context())
                                  .start_feed(elements);
            for (bool done = false; !done;) {
                auto const start = std::chrono::steady_clock::now();
                done = feed->write_piece(std::chrono::microseconds(300));
                pieces_ms.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            return feed->take().size();
        };
        for (int p = 0; p < playlists; ++p) {
            fetch(p);
            trevo::document_lock lock(doc);
            trevo::treeutil::get_entry(doc.as_node(), "/p" + std::to_string(p))
                ->remove_component(webhall::entry_cache::component_key);
        }
        malloc_trim(0);
        double const before = bench_support::resident_bytes();
        std::size_t text = 0;
        pieces_ms.clear();
        for (int p = 0; p < playlists; ++p) text += fetch(p);
        malloc_trim(0);
        double const grown = (bench_support::resident_bytes() - before) / (1024.0 * 1024.0);
        kept_entries_rss_mib = grown;
        state.counters["rss_growth_MiB"] = grown;
        state.counters["feeds_MiB"] = static_cast<double>(text) / (1024.0 * 1024.0);
        std::sort(pieces_ms.begin(), pieces_ms.end());
        state.counters["longest_piece_ms"] = pieces_ms.back();
        state.counters["p99_piece_ms"] = pieces_ms[pieces_ms.size() * 99 / 100];
        // Then every collection turns idle: its entries go a piece at a
        // time, as the loop lets them go.
        trevo::document_lock lock(doc);
        auto const budget = webhall::entry_budget::of(doc.as_node());
        budget->idle_after(std::chrono::seconds(0));
        double longest_release = 0;
        int pieces = 0;
        for (bool done = false; !done; ++pieces) {
            auto const start = std::chrono::steady_clock::now();
            done = budget->release_idle(std::chrono::microseconds(300));
            longest_release = std::max(
                longest_release, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        state.counters["longest_release_piece_ms"] = longest_release;
        state.counters["release_pieces"] = pieces;
    }
}
BENCHMARK(BM_kept_entries_rss)->Unit(benchmark::kMillisecond)->Iterations(1);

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
    if (reporter.real_time.count("BM_kept_entries_rss/iterations:1"))
        bench_support::print_ratio("kept_entries_rss_mib", kept_entries_rss_mib);
    benchmark::Shutdown();
    return 0;
}
