#include "kerrow/os/memory_give_back.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "kerrow/async/thread_name.hpp"

namespace kerrow::detail {

namespace {

struct handed_buffer {
    std::unique_ptr<given_buffer> held;
    std::uintptr_t data;
    std::size_t bytes;
};

// The whole pages inside the buffer, a megabyte at a time, so that its free
// has little left to unmap and no step holds the address space for long
// (the loop maps and faults in pages meanwhile). The allocator's own words
// lie outside the buffer's bytes, so it is untouched.
void give_back_pages(std::uintptr_t start, std::size_t bytes) {
    auto const page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::uintptr_t from = (start + page - 1) / page * page;
    std::uintptr_t const end = (start + bytes) / page * page;
    constexpr std::uintptr_t step = 1024 * 1024;
    while (from + page <= end) {
        std::uintptr_t const to = std::min(end, from + step);
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
        from = to;
    }
}

class give_back_thread {
public:
    void add(handed_buffer b) {
        {
            std::lock_guard lock(mutex_);
            waiting_.push_back(std::move(b));
            if (!started_) {
                // Lives as long as the process: a buffer may be handed over
                // from anywhere, static destructors included.
                try {
                    std::thread([this] { run(); }).detach();
                } catch (...) {
                    waiting_.pop_back(); // freed here, now
                    throw;
                }
                started_ = true;
            }
        }
        wake_.notify_one();
    }

private:
    void run() {
        thread::set_current_thread_name("memory give-back");
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !waiting_.empty(); });
            handed_buffer b = std::move(waiting_.front());
            waiting_.pop_front();
            lock.unlock();
            give_back_pages(b.data, b.bytes);
            b.held.reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<handed_buffer> waiting_;
    bool started_ = false;
};

give_back_thread& the_thread() {
    static auto* const t = new give_back_thread; // never destroyed, see add
    return *t;
}

} // namespace

namespace {
std::atomic<std::uint64_t> handed{0};
} // namespace

void hand_over(std::unique_ptr<given_buffer> held, void const* data, std::size_t bytes) noexcept {
    handed.fetch_add(1, std::memory_order_relaxed);
    // Called from destructors: when the thread or its queue cannot be had,
    // the buffer goes here after all.
    try {
        the_thread().add({std::move(held), reinterpret_cast<std::uintptr_t>(data), bytes});
    } catch (...) {
    }
}

} // namespace kerrow::detail

namespace kerrow {

std::uint64_t buffers_handed_over() noexcept { return detail::handed.load(std::memory_order_relaxed); }

} // namespace kerrow
