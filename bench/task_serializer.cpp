// Tasks per second through an event loop's task serializer, posted from
// four threads and run by the loop's own thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "kerrow/async/asyncore_thread.hpp"

namespace {

// Each iteration starts four threads that post 10,000 tasks each, then waits until the loop has
// run all 40,000. Starting and joining the threads is part of the measured time; creating the loop
// is not, since it lives across the iterations.
void BM_task_serializer_four_posters(benchmark::State& state) {
    constexpr int posters = 4;
    int const per_poster = static_cast<int>(state.range(0));
    kerrow::asyncore_thread loop("bench loop");
    for (auto _ : state) {
        std::atomic<int> left{posters * per_poster};
        std::mutex mutex;
        std::condition_variable done;
        std::vector<std::thread> threads;
        for (int p = 0; p < posters; ++p)
            threads.emplace_back([&] {
                for (int i = 0; i < per_poster; ++i)
                    loop.core().add_task(
                        [&] {
                            // fetch_sub returns the value before the subtraction, so exactly one
                            // task, the last of the 40,000, sees 1 and signals. The others touch
                            // only the counter and add no locking to the cost.
                            if (left.fetch_sub(1, std::memory_order_relaxed) == 1) {
                                std::lock_guard lock(mutex);
                                done.notify_all();
                            }
                        },
                        "bench");
            });
        // Joining shows only that every task has been posted. Some may still be queued, hence the
        // separate wait on the counter.
        for (auto& t : threads) t.join();
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return left.load() == 0; });
    }
    state.SetItemsProcessed(state.iterations() * posters * per_poster);
}
// Real time, because the tasks run on another thread while the benchmark's own thread mostly waits
// and uses little CPU time.
BENCHMARK(BM_task_serializer_four_posters)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_delayed_tasks_four_posters(benchmark::State& state) {
    constexpr int posters = 4;
    int const per_poster = static_cast<int>(state.range(0));
    kerrow::asyncore_thread loop("bench loop");
    for (auto _ : state) {
        std::atomic<int> left{posters * per_poster};
        std::mutex mutex;
        std::condition_variable done;
        std::vector<std::thread> threads;
        for (int p = 0; p < posters; ++p)
            threads.emplace_back([&] {
                // The delays cycle from 1 to 100 microseconds: i = 99 asks for 100 and i = 100 for
                // 1 again, so due times do not follow the posting order.
                for (int i = 0; i < per_poster; ++i)
                    loop.core().add_delayed_task(
                        [&] {
                            if (left.fetch_sub(1, std::memory_order_relaxed) == 1) {
                                std::lock_guard lock(mutex);
                                done.notify_all();
                            }
                        },
                        "bench", kerrow::timedelta::microseconds(1 + i % 100));
            });
        for (auto& t : threads) t.join();
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return left.load() == 0; });
    }
    state.SetItemsProcessed(state.iterations() * posters * per_poster);
}
BENCHMARK(BM_delayed_tasks_four_posters)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
