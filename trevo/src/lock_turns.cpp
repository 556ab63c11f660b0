#include "trevo/lock_turns.hpp"

#include <thread>

namespace tollary::trevo {

lock_turns::lock_turns(document_lock& lock, std::chrono::microseconds slice, std::chrono::microseconds gap)
    : lock_(lock), slice_(slice), gap_(gap), since_(std::chrono::steady_clock::now()) {}

void lock_turns::pause() {
    if (!lock_.is_locked() || !lock_.others_waiting()) return;
    auto const now = std::chrono::steady_clock::now();
    if (now - since_ < slice_) return;
    lock_.unlock();
    // A waiter counts itself out once it holds the lock; taking it back at
    // once would usually win against a thread that is still waking up.
    auto const until = std::chrono::steady_clock::now() + gap_;
    while (lock_.others_waiting() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    lock_.lock();
    ++turns_;
    since_ = std::chrono::steady_clock::now();
}

} // namespace tollary::trevo
