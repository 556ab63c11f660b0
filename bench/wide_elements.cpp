// One element of 100,000 attributes read by read_xml: namespace
// declarations ("xmlns:pN") and plain names in shuffled order, each beside
// the reference of plain names in document order (which append). A tree
// that inserted each attribute into the middle of a sorted array would
// take time in N squared for the first two; the ratios printed at the end
// (median of passes run back to back) stay small when inserting is
// O(log N). Target: <= 10.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/xml/xml_io.hpp"

namespace {

using namespace tollary::trevo;

constexpr int attributes = 100000;

std::string element(bool declarations, bool shuffled) {
    std::vector<int> order(attributes);
    std::iota(order.begin(), order.end(), 0);
    if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::string text = "<entry><e";
    char digits[16];
    for (int i : order) {
        std::snprintf(digits, sizeof digits, "%06d", i);
        text += declarations ? " xmlns:p" : " a";
        text += digits;
        text += declarations ? "=\"urn:x\"" : "=\"v\"";
    }
    text += "/></entry>";
    return text;
}

std::string const& text_of(int which) {
    static std::string const texts[] = {element(false, false), element(true, false), element(false, true)};
    return texts[which];
}

double read_pass(int which) {
    scoped_document scope;
    document_lock lock(scope.document());
    std::istringstream in(text_of(which));
    auto const start = std::chrono::steady_clock::now();
    node root = read_xml(scope.document(), in);
    benchmark::DoNotOptimize(root.get());
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_plain_in_order(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(read_pass(0) / 1e3);
}
void BM_namespace_declarations(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(read_pass(1) / 1e3);
}
void BM_plain_shuffled(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(read_pass(2) / 1e3);
}

BENCHMARK(BM_plain_in_order)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_namespace_declarations)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_plain_shuffled)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void print_ratio(char const* name, int which) {
    std::vector<double> ratios;
    for (int pair = 0; pair < 7; ++pair) {
        double const reference = read_pass(0);
        double const measured = read_pass(which);
        ratios.push_back(measured / reference);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("%s / plain in order: median %.2f over %zu pairs (%.2f to %.2f), target <= 10\n", name,
                ratios[ratios.size() / 2], ratios.size(), ratios.front(), ratios.back());
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    print_ratio("namespace declarations", 1);
    print_ratio("plain shuffled", 2);
    benchmark::Shutdown();
    return 0;
}
