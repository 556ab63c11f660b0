// Costs of next_matching_time and previous_matching_time, parse included.
// Local time is the rule of Europe/Berlin unless a case says UTC. Cases:
//   daily         "0 0 0 * * *" an hour before midnight (the usual case)
//   leap_day      "0 0 0 29 2 *" from March 2024: four years, eight changes
//   leap_thursday "0 0 0 29 2 4" from March 2024: the next is 2052, 56 changes
//   no_date       "0 0 0 31 2 *": 100 passes, then no match
//   utc_yearly    "0 0 0 1 1 *" in UTC: the offset probed weekly for a year

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>

#include "sequencer/time_pattern.hpp"

namespace {

using tollary::schedule::next_matching_time;
using tollary::schedule::previous_matching_time;

constexpr char const* berlin = "CET-1CEST,M3.5.0,M10.5.0/3";

void set_zone(char const* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
}

// 2024-03-01 00:00:00 UTC and 2024-05-14 23:00:00 CEST.
constexpr std::int64_t march_2024 = 1709251200;
constexpr std::int64_t may_evening = 1715720400;

void search(benchmark::State& state, char const* tz, char const* pattern, std::int64_t from, bool forwards) {
    set_zone(tz);
    // Unresolvable patterns report on standard error at every call.
    std::ostringstream sink;
    std::streambuf* err = std::cerr.rdbuf(sink.rdbuf());
    for (auto _ : state) {
        benchmark::DoNotOptimize(forwards ? next_matching_time(pattern, from) : previous_matching_time(pattern, from));
        sink.str("");
    }
    std::cerr.rdbuf(err);
}

BENCHMARK_CAPTURE(search, daily_next, berlin, "0 0 0 * * *", may_evening, true);
BENCHMARK_CAPTURE(search, daily_previous, berlin, "0 0 0 * * *", may_evening, false);
BENCHMARK_CAPTURE(search, leap_day_next, berlin, "0 0 0 29 2 *", march_2024, true);
BENCHMARK_CAPTURE(search, leap_thursday_next, berlin, "0 0 0 29 2 4", march_2024, true);
BENCHMARK_CAPTURE(search, leap_thursday_previous, berlin, "0 0 0 29 2 4", march_2024, false);
BENCHMARK_CAPTURE(search, no_date_next, berlin, "0 0 0 31 2 *", march_2024, true);
BENCHMARK_CAPTURE(search, no_date_previous, berlin, "0 0 0 31 2 *", march_2024, false);
BENCHMARK_CAPTURE(search, utc_yearly_next, "UTC0", "0 0 0 1 1 *", march_2024, true);

} // namespace

BENCHMARK_MAIN();
