#include "plexogateway/messagequeue.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace plexogateway {

namespace {

// The consumer sleeps on the wake-up counter itself: one system call to
// wait and one to wake, where a condition variable adds a third on the
// waiter's side for every hand-off.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t seen) noexcept {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>& word, int count) noexcept {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

} // namespace

messagequeue::messagequeue(std::uint64_t capacity) : capacity_(capacity) {}

void messagequeue::put(message_ptr m) {
    std::unique_lock lock(lock_);
    while (!shut_ && full_i()) {
        ++putters_waiting_;
        not_full_.wait(lock);
        --putters_waiting_;
    }
    if (shut_) return;
    (m && m->low_priority() ? low_ : normal_).push_back(std::move(m));
    // Only a consumer that waits is woken; after the unlock, so that it
    // does not wake only to wait for the mutex (a sender holds a share of
    // the queue's owner).
    bool const wake = getters_waiting_ > 0;
    if (wake) wakeups_.fetch_add(1, std::memory_order_release);
    lock.unlock();
    if (wake) futex_wake(wakeups_, 1);
}

message_ptr messagequeue::get() {
    std::unique_lock lock(lock_);
    while (!shut_ && normal_.empty() && low_.empty()) {
        // Read under the lock: a put after the unlock changes it, and the
        // wait then returns at once.
        std::uint32_t const seen = wakeups_.load(std::memory_order_relaxed);
        ++getters_waiting_;
        lock.unlock();
        futex_wait(wakeups_, seen);
        lock.lock();
        --getters_waiting_;
    }
    if (shut_) throw messagequeue_interrupted("MessageQueue interrupted");
    auto& lane = normal_.empty() ? low_ : normal_;
    message_ptr m = std::move(lane.front());
    lane.pop_front();
    bool const wake = putters_waiting_ > 0;
    lock.unlock();
    if (wake) not_full_.notify_one();
    return m;
}

bool messagequeue::empty() {
    std::lock_guard lock(lock_);
    return normal_.empty() && low_.empty();
}

void messagequeue::clear() {
    std::deque<message_ptr> normal;
    std::deque<message_ptr> low;
    {
        std::lock_guard lock(lock_);
        normal.swap(normal_);
        low.swap(low_);
    }
    // The messages are released outside the lock.
}

void messagequeue::shut_down() {
    std::lock_guard lock(lock_);
    shut_ = true;
    wakeups_.fetch_add(1, std::memory_order_release);
    futex_wake(wakeups_, INT_MAX);
    not_full_.notify_all();
}

} // namespace plexogateway
