/*
 * Checks that giving back a vector's memory leaves the vector empty, frees large buffers on
 * another thread and small ones on the caller's, and touches no byte around the buffer. Two
 * allocators do the watching: one records the thread of each free, the other surrounds the buffer
 * with a pattern and inspects it before freeing. As the free may happen later on another thread,
 * results pass through mutex-guarded records that the tests wait on.
 */
#include "kerrow/os/memory_give_back.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Where and when each buffer of the test's allocator was freed.
struct frees {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::thread::id> threads;
};
frees& recorded() {
    static frees f;
    return f;
}

template <class T> struct recording_allocator {
    using value_type = T;
    recording_allocator() = default;
    template <class U> recording_allocator(recording_allocator<U> const&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        // The memory is freed before the record is made, so whoever sees the entry knows that the
        // free is done.
        std::allocator<T>().deallocate(p, n);
        std::lock_guard lock(recorded().mutex);
        recorded().threads.push_back(std::this_thread::get_id());
        recorded().changed.notify_all();
    }
    // Allocators without state compare equal, so a buffer allocated through one copy may be freed
    // through another, also on another thread.
    friend bool operator==(recording_allocator const&, recording_allocator const&) noexcept { return true; }
};

// Waits until entry k exists. On a time-out it fails the check and gives a default id, which
// stands for no thread, rather than reading past the end.
std::thread::id freed_on(std::size_t k) {
    std::unique_lock lock(recorded().mutex);
    EXPECT_TRUE(recorded().changed.wait_for(lock, std::chrono::seconds(30),
                                            [&] { return recorded().threads.size() > k; }));
    return recorded().threads.size() > k ? recorded().threads[k] : std::thread::id();
}

TEST(memory_give_back, a_large_buffer_is_freed_on_another_thread_a_small_one_here_both_left_empty) {
    using bytes = std::vector<unsigned char, recording_allocator<unsigned char>>;
    struct row {
        char const* name;
        std::size_t size;
        bool elsewhere;
    } const rows[] = {
        {"just under the bound", kerrow::give_back_at - 1, false},
        {"at the bound", kerrow::give_back_at, true},
        {"tens of megabytes, not page-aligned in size", 24 * kerrow::give_back_at + 123, true},
    };
    // Each row frees one buffer and waits for it before the next row starts, so entry k belongs to
    // row k.
    std::size_t k = 0;
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        bytes buffer(r.size, 0xab);
        kerrow::give_back(buffer);
        EXPECT_EQ(buffer.capacity(), 0u);
        std::thread::id const where = freed_on(k++);
        if (r.elsewhere)
            EXPECT_NE(where, std::this_thread::get_id());
        else
            EXPECT_EQ(where, std::this_thread::get_id());
    }
}

// A buffer that starts and ends inside a page, amid bytes of a pattern:
// giving its pages back must leave every byte outside it as it was (the
// allocator keeps its own words there).
constexpr std::size_t page = 4096, lead = page + 100;
constexpr unsigned char pattern = 0x5a;
struct guarded_result {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false, intact = false;
};
guarded_result& guarded() {
    static guarded_result g;
    return g;
}
// Rounds down to whole pages, as aligned_alloc wants a multiple of the alignment, yet leaves more
// than a page behind the buffer. For n = 1000: 4196 + 1000 + 8192 = 13388, cut to 3 pages or 12288
// bytes, of which 7092 follow the buffer.
std::size_t region_size(std::size_t n) { return (lead + n + 2 * page) / page * page; }

template <class T> struct guarded_allocator {
    using value_type = T;
    guarded_allocator() = default;
    template <class U> guarded_allocator(guarded_allocator<U> const&) noexcept {}
    T* allocate(std::size_t n) {
        std::size_t const size = region_size(n * sizeof(T));
        auto* region = static_cast<unsigned char*>(std::aligned_alloc(page, size));
        std::memset(region, pattern, size);
        return reinterpret_cast<T*>(region + lead);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        // Both sizes are worked out again from n, which must be the count given to allocate, or
        // the scan would cover the wrong region.
        std::size_t const bytes = n * sizeof(T), size = region_size(bytes);
        unsigned char* const region = reinterpret_cast<unsigned char*>(p) - lead;
        bool intact = true;
        // Only bytes before lead and from lead + bytes on are compared, and this must happen
        // before the region is freed.
        for (std::size_t i = 0; i < size; ++i)
            if ((i < lead || i >= lead + bytes) && region[i] != pattern) intact = false;
        std::free(region);
        std::lock_guard lock(guarded().mutex);
        guarded().done = true;
        guarded().intact = intact;
        guarded().changed.notify_all();
    }
    friend bool operator==(guarded_allocator const&, guarded_allocator const&) noexcept { return true; }
};

TEST(memory_give_back, the_bytes_around_a_buffer_given_back_stay_as_they_were) {
    // The fill 0x11 differs from the pattern 0x5a, so the buffer's own bytes cannot pass for
    // untouched surroundings. The done mark is never set back, so the record serves this one
    // buffer.
    std::vector<unsigned char, guarded_allocator<unsigned char>> buffer(3 * kerrow::give_back_at + 1000, 0x11);
    kerrow::give_back(buffer);
    std::unique_lock lock(guarded().mutex);
    ASSERT_TRUE(guarded().changed.wait_for(lock, std::chrono::seconds(30), [] { return guarded().done; }));
    EXPECT_TRUE(guarded().intact);
}

} // namespace
