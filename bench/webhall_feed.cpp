// A playlist of 1,000 graphic elements with data, written as the feed of
// their Atom entries (editable, inline payloads, snapshot thumbnails) the
// way the element collection serves it, beside pugixml building the same
// document node by node and saving it without indentation (the speed
// reference). The feed is written under the document lock, as a resource
// does; the time the lock is held per feed is a counter. The ratio is
// printed after the runs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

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
#include "webhall_core/element_serialisation.hpp"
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

struct fixture {
    fixture() {
        doc = scope.document();
        trevo::document_lock lock(doc);
        doc->insert_before(trevo::treeutil::xml_to_element(doc, show_xml()), trevo::node::null);
        // Stamps updated and atomid once, so that every run writes alike.
        (void)write();
    }

    std::string write() {
        std::ostringstream text;
        kerrow::xml::xml_ostream out(text);
        out.hold_output();
        auto const start = std::chrono::steady_clock::now();
        {
            trevo::document_lock lock(doc);
            kerrow::atom::syndication::scoped_feed feed(out, "", kerrow::atom::syndication::scoped_feed::no_declaration);
            feed.author("Tollary").id("urn:p").title("p").updated("2026-01-01T00:00:00Z");
            trevo::node const elements = trevo::treeutil::get_entry(doc.as_node(), "/p/elements");
            for (trevo::node n = elements->first_child(); n; n = n->next_sibling()) {
                auto const e = plugin::create_generic_element(n, nullptr);
                e->accept(std::make_shared<webhall::serialize_to_element_collection_entry_visitor>(
                    doc, preview, out, kerrow::net::URI("http://h/"), true, false, nullptr));
            }
        }
        lock_held = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        out.release_held();
        return text.str();
    }

    trevo::scoped_document scope;
    trevo::document doc;
    webhall::static_preview_configuration preview{
        nullptr, webhall::preview_settings{"144", "256", std::nullopt, "http://preview/snap?r={request}&p={payload-url}", ""}};
    double lock_held = 0;
};

fixture& shared_fixture() {
    static fixture f;
    return f;
}

void BM_webhall_entries(benchmark::State& state) {
    fixture& f = shared_fixture();
    std::size_t written = 0;
    double lock_total = 0;
    for (auto _ : state) {
        std::string const feed = f.write();
        written = feed.size();
        lock_total += f.lock_held;
        benchmark::DoNotOptimize(feed.data());
    }
    state.counters["lock_ms"] = lock_total / static_cast<double>(state.iterations());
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
