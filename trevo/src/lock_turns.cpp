#include "trevo/lock_turns.hpp"

#include <thread>

#include "lock_waits.hpp"

namespace tollary::trevo {

namespace {
// Only a waiter for another document, counted in the same slot and kept
// out by that document's holder, makes a turn last this long.
constexpr std::chrono::seconds longest_turn{1};
} // namespace

lock_turns::lock_turns(document_lock& lock, std::chrono::microseconds slice, std::chrono::microseconds gap)
    : lock_(lock), slice_(slice), gap_(gap), since_(std::chrono::steady_clock::now()) {}

bool lock_turns::pause() {
    if (!lock_.is_locked() || !lock_.others_waiting()) return false;
    auto const now = std::chrono::steady_clock::now();
    if (now - since_ < slice_) return false;
    unsigned const ended = detail::waits_ended_so_far();
    lock_.unlock();
    // The mutex is not fair: taking it back at once would usually win
    // against a waiter still waking up, however often the turn came, and a
    // loaded machine may wake it late. So the lock is handed over: the
    // turn lasts until a waiter has had it (or none waits). A thread that
    // holds the lock through another guard as well has not let it go, and
    // only waits the gap.
    bool const let_go = !this_thread_holds_a_document_lock();
    auto const until = std::chrono::steady_clock::now() + (let_go ? longest_turn : gap_);
    while (lock_.others_waiting() && !(let_go && detail::waits_ended_so_far() != ended) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    lock_.lock();
    ++turns_;
    since_ = std::chrono::steady_clock::now();
    return true;
}

} // namespace tollary::trevo
