/*
 * Measures what strong and weak intrusive handles cost to copy, move, create and lock. The
 * contended cases work on one global payload, which the setup function creates before each run and
 * the teardown function drops after it. The other cases keep their payload local to the benchmark
 * function.
 */
#include "kerrow/core/counted_body.hpp"

#include <benchmark/benchmark.h>
#include <boost/intrusive_ptr.hpp>

namespace {

struct payload : kerrow::counted_body {
    int value = 0;
};

using handle = boost::intrusive_ptr<payload>;

// Shared by the threads of a run; made before the threads start.
handle shared;
kerrow::weak_intrusive_ptr<payload> shared_weak;

void make_shared_payload(benchmark::State const&) {
    shared = handle(new payload);
    // Built from the raw pointer while the strong handle above keeps the payload alive.
    shared_weak = kerrow::weak_intrusive_ptr<payload>(shared.get());
}

void drop_shared_payload(benchmark::State const&) {
    shared_weak = {};
    shared.reset();
}

// With several threads, the copies contend for one count.
void copy_release(benchmark::State& state) {
    for (auto _ : state) {
        handle copy = shared;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(copy_release)->Setup(make_shared_payload)->Teardown(drop_shared_payload)->Threads(1)->Threads(4);

void move_handle(benchmark::State& state) {
    handle a(new payload);
    for (auto _ : state) {
        handle b = std::move(a);
        benchmark::DoNotOptimize(b);
        // Moving back leaves a non-null handle for the next iteration, so one iteration times two
        // moves.
        a = std::move(b);
    }
}
BENCHMARK(move_handle);

void create_release(benchmark::State& state) {
    for (auto _ : state) {
        handle h(new payload);
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(create_release);

void weak_copy_release(benchmark::State& state) {
    handle strong(new payload);
    kerrow::weak_intrusive_ptr<payload> weak(strong.get());
    for (auto _ : state) {
        kerrow::weak_intrusive_ptr<payload> copy = weak;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(weak_copy_release);

void weak_lock_release(benchmark::State& state) {
    for (auto _ : state) {
        // The pointer arrives with its count already taken; false stops the handle from adding a
        // second one, which would never be released.
        handle locked(shared_weak.lock_adopt(), false);
        benchmark::DoNotOptimize(locked);
    }
}
BENCHMARK(weak_lock_release)->Setup(make_shared_payload)->Teardown(drop_shared_payload)->Threads(1)->Threads(4);

void weak_try_lock_expired(benchmark::State& state) {
    kerrow::weak_intrusive_ptr<payload> weak;
    {
        handle strong(new payload);
        // The only strong handle ends with this block, so the loop below sees just an expired
        // payload.
        weak = kerrow::weak_intrusive_ptr<payload>(strong.get());
    }
    for (auto _ : state) benchmark::DoNotOptimize(weak.try_lock_adopt());
}
BENCHMARK(weak_try_lock_expired);

} // namespace

BENCHMARK_MAIN();
