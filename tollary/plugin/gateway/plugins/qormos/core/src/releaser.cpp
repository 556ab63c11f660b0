#include "qormos/releaser.hpp"

#include <memory>
#include <utility>

#include "qormos/playlist.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/freed_under_lock.hpp"
#include "trevo/lock_turns.hpp"

namespace tollary::gateway::qormos {

namespace {
// Removals between two looks at the clock: a few microseconds' work.
constexpr std::size_t removals_per_look = 32;
} // namespace

releaser::releaser(trevo::document doc) : doc_(std::move(doc)), thread_([this] { run(); }) {}

releaser::~releaser() {
    {
        std::lock_guard guard(mutex_);
        stop_ = true;
    }
    if (trevo::this_thread_holds_a_document_lock()) give_up_lock_waits_.store(true, std::memory_order_release);
    queued_.notify_one();
    thread_.join();
    // What the thread gave up: nobody waits for this thread's lock now. A
    // releaser that goes on a thread that cannot have the lock (an actor's
    // at its stop) leaves it to the next thread that takes it.
    if (queue_.empty()) return;
    auto left = std::make_unique<std::deque<trevo::treeutil::piecewise_release>>(std::move(queue_));
    trevo::do_under_lock(doc_, "letting go of removed playlists", [left = std::move(left)] {
        for (auto& pieces : *left)
            while (!pieces.step(removals_per_look)) {}
    });
}

void releaser::let_go(trevo::node n) {
    if (!n) return;
    {
        std::lock_guard guard(mutex_);
        queue_.emplace_back(std::move(n));
    }
    queued_.notify_one();
}

void releaser::run() {
    trevo::lock_wait_stop waits(give_up_lock_waits_);
    std::unique_lock guard(mutex_);
    for (;;) {
        queued_.wait(guard, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return; // stopped, nothing left
        trevo::treeutil::piecewise_release pieces = std::move(queue_.front());
        queue_.pop_front();
        guard.unlock();
        try {
            release(pieces);
        } catch (trevo::lock_wait_abandoned const&) {
            guard.lock();
            queue_.push_front(std::move(pieces));
            return;
        }
        guard.lock();
    }
}

void releaser::release(trevo::treeutil::piecewise_release& pieces) {
    // Freeing a node clears the parent of each child that survives it, and
    // whoever holds such a child reads it under the lock.
    trevo::document_lock lock(doc_);
    trevo::lock_turns turns(lock, lock_slice);
    while (!pieces.step(removals_per_look)) turns.pause();
}

} // namespace tollary::gateway::qormos
