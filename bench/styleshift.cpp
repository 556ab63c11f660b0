// The work of one styleshift item on a 10,000-node source (the tree copied
// to libxml2, the stylesheet compiled and applied, the result copied back
// into the tree), against xsltproc transforming the same source and
// stylesheet files (its process start and file parsing included, as the
// item's copies are). Prints both times per transformation and the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kerrow/log/logger.hpp"
#include "styleshift/transform.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/xml.hpp"
#include "bench_support.hpp"

namespace {

using namespace tollary;

std::string source_xml() {
    // 2,000 rows of 5 nodes (row, two fields, two texts): 10,000 nodes.
    std::string x = "<rows>";
    for (int i = 0; i < 2000; ++i)
        x += "<row id=\"" + std::to_string(i) + "\"><a>" + std::to_string(i * 7) + "</a><b>name " +
             std::to_string(i) + "</b></row>";
    return x + "</rows>";
}

std::string const sheet_xml =
    R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">)"
    R"(<xsl:template match="/rows"><table><xsl:apply-templates select="row"/></table></xsl:template>)"
    R"(<xsl:template match="row"><tr n="{@id}"><td><xsl:value-of select="b"/></td><td><xsl:value-of select="a * 2"/></td></tr></xsl:template>)"
    R"(</xsl:stylesheet>)";

double item_seconds = 0, xsltproc_seconds = 0;

void styleshift_item(benchmark::State& state) {
    kerrow::scoped_logger_context logging(std::make_shared<kerrow::line_logger>("bench", 0));
    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    trevo::document_lock lock(doc);
    trevo::node const source = trevo::treeutil::xml_to_element(doc, source_xml());
    trevo::node const sheet = trevo::treeutil::xml_to_element(doc, sheet_xml);
    int runs = 0;
    auto const start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto result = plugin::styleshift::transform(source, sheet, doc);
        benchmark::DoNotOptimize(result.element);
        ++runs;
    }
    item_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
    state.counters["ms_per_item"] = item_seconds * 1e3;
}

void xsltproc_reference(benchmark::State& state) {
    auto const dir = std::filesystem::temp_directory_path() / ("styleshift-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "source.xml") << source_xml();
    std::ofstream(dir / "sheet.xsl") << sheet_xml;
    std::string const command = "xsltproc --nonet '" + (dir / "sheet.xsl").string() + "' '" +
                                (dir / "source.xml").string() + "' > /dev/null";
    int runs = 0;
    auto const start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (bench_support::run_command(command).status != 0) state.SkipWithError("xsltproc failed");
        ++runs;
    }
    xsltproc_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
    std::filesystem::remove_all(dir);
    state.counters["ms_per_run"] = xsltproc_seconds * 1e3;
    state.counters["ratio_item_to_xsltproc"] = xsltproc_seconds > 0 ? item_seconds / xsltproc_seconds : 0;
}

BENCHMARK(styleshift_item)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(xsltproc_reference)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
