/*
 * Times single operations on timecode values: reading them from text, formatting them, arithmetic
 * between frame rates and conversion to nanoseconds. The reading cases build their location from
 * text inside the loop, while the others make their locations and durations beforehand, so only
 * the operation itself counts. Results pass through DoNotOptimize, which keeps the compiler from
 * dropping the work.
 */
#include "timecode/timecode.hpp"

#include <benchmark/benchmark.h>

#include <sstream>

namespace tc = tollary::timecode;

namespace {

void parse_location(benchmark::State& state, char const* text, double rate) {
    for (auto _ : state) benchmark::DoNotOptimize(tc::location(text, rate).get_position());
}
BENCHMARK_CAPTURE(parse_location, ndf_25, "01:23:45:12", 25.0);
BENCHMARK_CAPTURE(parse_location, df_29_97, "01:23:45;12", 29.97);
BENCHMARK_CAPTURE(parse_location, df_59_94, "01:23:45;12", 59.94);

void make_location(benchmark::State& state, char const* text, double rate) {
    for (auto _ : state) benchmark::DoNotOptimize(tc::make_location(text, rate).get_position());
}
BENCHMARK_CAPTURE(make_location, timecode_25, "01:23:45:12", 25.0);
// The same moment as the timecode case: 1 h 23 min 45 s is 5,025 s, and 12 frames at 25 per second
// are 0.48 s.
BENCHMARK_CAPTURE(make_location, seconds_25, "5025.48", 25.0);

void print_location(benchmark::State& state, double rate) {
    tc::location l(150000, rate);
    for (auto _ : state) benchmark::DoNotOptimize(tc::make_timecode(l));
}
BENCHMARK_CAPTURE(print_location, ndf_25, 25.0);
BENCHMARK_CAPTURE(print_location, df_29_97, 29.97);

// The stream operators alone, on a stream that already carries its rate.
void stream_write(benchmark::State& state) {
    std::ostringstream os;
    os << tc::setframerate(30, true);
    for (auto _ : state) {
        // Going back to the start overwrites the previous text, so the buffer does not grow with
        // the iterations.
        os.seekp(0);
        os << tc::frame(150000);
        benchmark::DoNotOptimize(os);
    }
}
BENCHMARK(stream_write);

void difference_across_rates(benchmark::State& state) {
    // The frame counts cannot be subtracted directly: 150,000 frames at 29.97 are about 5,005 s,
    // 120,000 at 25 are 4,800 s.
    tc::location a(150000, 29.97), b(120000, 25.0);
    for (auto _ : state) benchmark::DoNotOptimize((a - b).get_diff());
}
BENCHMARK(difference_across_rates);

void add_across_rates(benchmark::State& state) {
    tc::location a(150000, 29.97);
    tc::duration d(1, 25.0);
    for (auto _ : state) benchmark::DoNotOptimize((a + d).get_position());
}
BENCHMARK(add_across_rates);

void as_nanoseconds(benchmark::State& state) {
    tc::duration d(150000, 29.97);
    for (auto _ : state) benchmark::DoNotOptimize(d.as_nanoseconds());
}
BENCHMARK(as_nanoseconds);

} // namespace

BENCHMARK_MAIN();
