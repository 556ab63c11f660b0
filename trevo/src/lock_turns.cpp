#include "trevo/lock_turns.hpp"

#include <thread>

namespace tollary::trevo {

namespace {
// A turn that no waiter takes (one stopped meanwhile, or woken very late
// on a loaded machine) ends after this.
constexpr std::chrono::seconds longest_turn{1};
} // namespace

lock_turns::lock_turns(document_lock& lock, std::chrono::microseconds slice, std::chrono::microseconds gap)
    : lock_(lock), slice_(slice), gap_(gap), since_(std::chrono::steady_clock::now()) {}

bool lock_turns::pause() {
    if (!lock_.is_locked() || !lock_.others_waiting()) return false;
    auto const now = std::chrono::steady_clock::now();
    if (now - since_ < slice_) return false;
    unsigned const served = lock_.waits_served();
    lock_.unlock();
    // The mutex is not fair: taking it back at once would usually win
    // against a waiter still waking up, however often the turn came, and a
    // loaded machine may wake it late. So the lock is handed over: the
    // turn lasts until one of this document's waiters has had it (or none
    // waits). A thread that holds the lock through another guard as well
    // has not let it go, and only waits the gap.
    bool const let_go = !lock_.held_through_another_guard();
    auto const until = std::chrono::steady_clock::now() + (let_go ? longest_turn : gap_);
    while (lock_.others_waiting() && !(let_go && lock_.waits_served() != served) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    lock_.lock();
    ++turns_;
    since_ = std::chrono::steady_clock::now();
    return true;
}

} // namespace tollary::trevo
