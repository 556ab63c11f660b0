#include "kerrow/core/small_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#ifdef KERROW_SMALL_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

namespace pool = kerrow::small_pool;

struct taken {
    void* p;
    std::size_t size;
};

void fill(taken const& t, unsigned char mark) { std::memset(t.p, mark, t.size); }
bool holds(taken const& t, unsigned char mark) {
    auto const* b = static_cast<unsigned char const*>(t.p);
    return std::all_of(b, b + t.size, [mark](unsigned char c) { return c == mark; });
}

TEST(small_pool, every_size_is_aligned_distinct_and_whole) {
    std::vector<taken> all;
    for (std::size_t size = 0; size <= pool::max_size + 64; ++size) {
        for (int k = 0; k < 40; ++k) {
            taken t{pool::allocate(size), size};
            ASSERT_NE(t.p, nullptr);
            auto const address = reinterpret_cast<std::uintptr_t>(t.p);
            std::size_t const slot = pool::slot_size(size);
            std::size_t const align = slot % 16 == 0 ? 16 : 8;
            EXPECT_EQ(address % align, 0u) << "size " << size;
            fill(t, static_cast<unsigned char>(all.size() * 7 + 1));
            all.push_back(t);
        }
    }
    // No slot overlaps another: every one still holds its own bytes.
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_TRUE(holds(all[i], static_cast<unsigned char>(i * 7 + 1))) << "size " << all[i].size;
    for (auto const& t : all) pool::deallocate(t.p, t.size);
    pool::deallocate(nullptr, 8); // a null pointer is ignored
}

TEST(small_pool, freed_slots_are_reused_and_counted) {
    constexpr std::size_t size = 72;
    constexpr int n = 5000;
    // Warm: the thread's cache and the room for n slots exist.
    std::vector<void*> first;
    for (int i = 0; i < n; ++i) first.push_back(pool::allocate(size));
    pool::usage const warm = pool::current_usage();
    for (void* p : first) pool::deallocate(p, size);
    EXPECT_EQ(pool::current_usage().in_use_bytes, warm.in_use_bytes - n * pool::slot_size(size));

    for (int round = 0; round < 20; ++round) {
        std::vector<void*> again;
        for (int i = 0; i < n; ++i) again.push_back(pool::allocate(size));
        EXPECT_EQ(pool::current_usage().in_use_bytes, warm.in_use_bytes);
        for (void* p : again) pool::deallocate(p, size);
    }
    EXPECT_EQ(pool::current_usage().reserved_bytes, warm.reserved_bytes) << "no new room for reused slots";

    // The most recently freed slot comes back first.
    void* a = pool::allocate(size);
    pool::deallocate(a, size);
    EXPECT_EQ(pool::allocate(size), a);
    pool::deallocate(a, size);
}

TEST(small_pool, slots_freed_on_other_threads_come_back) {
    constexpr std::size_t size = 136;
    constexpr int per_round = 20000;
    std::mutex m;
    std::condition_variable cv;
    std::deque<void*> queue;
    bool done = false;
    std::atomic<int> freed{0};
    std::size_t const in_use_before = pool::current_usage().in_use_bytes;

    // Two threads free what this thread allocates.
    std::vector<std::thread> freers;
    for (int t = 0; t < 2; ++t)
        freers.emplace_back([&] {
            for (;;) {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return done || !queue.empty(); });
                if (queue.empty()) return;
                void* p = queue.front();
                queue.pop_front();
                lock.unlock();
                pool::deallocate(p, size);
                ++freed;
            }
        });
    std::size_t reserved_after_second = 0;
    for (int round = 0; round < 6; ++round) {
        // Each round holds per_round slots at most: all are taken, then all
        // are handed over, and the next round starts once all are freed.
        std::vector<void*> taken;
        for (int i = 0; i < per_round; ++i) {
            taken.push_back(pool::allocate(size));
            std::memset(taken.back(), round, size);
        }
        {
            std::lock_guard<std::mutex> lock(m);
            queue.insert(queue.end(), taken.begin(), taken.end());
        }
        cv.notify_all();
        for (int wait = 0; wait < 3000 && freed.load() < (round + 1) * per_round; ++wait) // 30 s at most
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(freed.load(), (round + 1) * per_round);
        if (round == 1) reserved_after_second = pool::current_usage().reserved_bytes;
    }
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    for (auto& t : freers) t.join();
    EXPECT_EQ(pool::current_usage().in_use_bytes, in_use_before);
    // Later rounds reuse what the freers gave back; only what their caches
    // keep (under 16 KiB each) is not at hand.
    EXPECT_LE(pool::current_usage().reserved_bytes, reserved_after_second + 2 * 64 * 1024);
}

TEST(small_pool, a_thread_that_ends_leaves_its_slots_to_the_others) {
    constexpr std::size_t size = 64;
    constexpr int n = 3000;
    std::size_t const in_use_before = pool::current_usage().in_use_bytes;
    std::set<void*> given_back;
    std::thread([&] {
        std::vector<void*> mine;
        for (int i = 0; i < n; ++i) mine.push_back(pool::allocate(size));
        for (void* p : mine) {
            given_back.insert(p);
            pool::deallocate(p, size); // the last ones stay in this thread's cache
        }
    }).join();
    EXPECT_EQ(pool::current_usage().in_use_bytes, in_use_before);
    std::size_t const reserved = pool::current_usage().reserved_bytes;
    std::thread([&] {
        std::vector<void*> theirs;
        std::size_t reused = 0;
        for (int i = 0; i < n; ++i) {
            theirs.push_back(pool::allocate(size));
            reused += given_back.count(theirs.back());
        }
        // All but the room the first thread had not handed out yet (at most
        // one batch, 128 slots of 64 bytes), which comes with its slots.
        EXPECT_GE(reused, static_cast<std::size_t>(n - 128)) << "the slots of the ended thread are taken again";
        for (void* p : theirs) pool::deallocate(p, size);
    }).join();
    EXPECT_EQ(pool::current_usage().reserved_bytes, reserved);
}

// Frees made while a thread ends, after its cache is gone, go to the
// shared depot and are counted there.
struct frees_at_thread_end {
    std::vector<void*> slots;
    ~frees_at_thread_end() {
        for (void* p : slots) pool::deallocate(p, 48);
    }
};

TEST(small_pool, frees_after_the_thread_cache_is_gone_are_kept) {
    std::size_t const in_use_before = pool::current_usage().in_use_bytes;
    std::thread([] {
        // Made before the thread's first use of the pool, so destroyed after
        // its cache.
        static thread_local frees_at_thread_end late;
        for (int i = 0; i < 500; ++i) late.slots.push_back(pool::allocate(48));
    }).join();
    EXPECT_EQ(pool::current_usage().in_use_bytes, in_use_before);
    // Those slots are handed out again.
    std::vector<void*> again;
    for (int i = 0; i < 500; ++i) again.push_back(pool::allocate(48));
    for (void* p : again) pool::deallocate(p, 48);
}

TEST(small_pool, allocator_serves_shared_objects_and_containers) {
    struct thing {
        int a = 1;
        double b = 2;
    };
    auto p = std::allocate_shared<thing>(kerrow::pool_allocator<thing>());
    EXPECT_EQ(p->a, 1);
    std::vector<int, kerrow::pool_allocator<int>> v;
    for (int i = 0; i < 1000; ++i) v.push_back(i); // grows past max_size into ::operator new
    EXPECT_EQ(v[999], 999);
    EXPECT_TRUE(kerrow::pool_allocator<int>() == kerrow::pool_allocator<thing>());
}

// A fork while another thread moves slots through the depots: the child
// finds the pool's locks free.
TEST(small_pool, a_forked_child_can_use_the_pool) {
    std::atomic<bool> stop{false};
    // Neither thread nor child takes memory from the allocator meanwhile
    // (room reserved first): the pool's own locks are what this is about,
    // and the sanitizers' allocator is not made safe across a fork.
    std::thread busy([&] {
        std::vector<void*> held;
        held.reserve(200);
        while (!stop.load()) {
            for (int i = 0; i < 200; ++i) held.push_back(pool::allocate(256)); // batches of 32: the depot often
            for (void* p : held) pool::deallocate(p, 256);
            held.clear();
        }
    });
    for (int round = 0; round < 20; ++round) {
        std::vector<void*> mine;
        mine.reserve(500);
        pid_t const pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < 500; ++i) mine.push_back(pool::allocate(256));
            for (void* p : mine) pool::deallocate(p, 256);
            (void)pool::current_usage();
            ::_exit(0);
        }
        int status = -1;
        bool ended = false;
        for (int wait = 0; wait < 1000 && !ended; ++wait) { // 10 s at most
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(ended) << "the child hung on a lock of the pool (round " << round << ")";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    stop = true;
    busy.join();
}

#ifdef KERROW_SMALL_POOL_ASAN
TEST(small_pool, freed_slots_are_poisoned_under_address_sanitizer) {
    void* p = pool::allocate(40);
    EXPECT_FALSE(__asan_region_is_poisoned(p, 40));
    pool::deallocate(p, 40);
    EXPECT_TRUE(__asan_address_is_poisoned(p));
    EXPECT_TRUE(__asan_address_is_poisoned(static_cast<char*>(p) + 39));
    void* q = pool::allocate(40);
    EXPECT_EQ(q, p);
    EXPECT_FALSE(__asan_region_is_poisoned(q, 40));
    pool::deallocate(q, 40);
}
#endif

} // namespace
