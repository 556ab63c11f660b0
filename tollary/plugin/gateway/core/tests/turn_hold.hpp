#pragma once

// Holds a thread that changes the tree in turns of the document lock (an
// actor's worker) at the first change a test picks, so that the test acts
// in the middle of that work, never by luck: it sends its message while
// the worker is held, or it waits for the lock and makes its change at the
// worker's next turn.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/listener.hpp"
#include "trevo/node.hpp"

namespace gateway_test {

class turn_hold : public tollary::trevo::read_only_listener {
public:
    // `inserted` / `removed` pick the change (parent, child) to hold at; an
    // empty one picks none.
    using pick = std::function<bool(tollary::trevo::node const& parent, tollary::trevo::node const& child)>;
    turn_hold(tollary::trevo::document doc, pick inserted, pick removed)
        : doc_(std::move(doc)), inserted_(std::move(inserted)), removed_(std::move(removed)) {
        tollary::trevo::document_lock lock(doc_);
        doc_->add_document_listener(this);
    }
    ~turn_hold() override {
        let_go();
        tollary::trevo::document_lock lock(doc_);
        doc_->remove_document_listener(this);
    }
    turn_hold(turn_hold const&) = delete;
    turn_hold& operator=(turn_hold const&) = delete;

    // Until the changing thread is held: true; false once let go before
    // (its work ended without the change picked) or after `limit`.
    bool wait_until_held(std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock guard(mutex_);
        changed_.wait_for(guard, limit, [&] { return state_ == state::held || state_ == state::done; });
        return state_ == state::held;
    }
    // Lets the held thread go on (and makes the hold pick nothing more).
    void let_go() {
        std::lock_guard guard(mutex_);
        if (state_ == state::armed || state_ == state::held) state_ = state::done;
        changed_.notify_all();
    }
    // Once the thread is held: lets it go as soon as this thread waits for
    // the lock, its turns' slice past, so that its next turn hands the lock
    // here, and runs `change` under it. False when nothing was held.
    bool change_at_next_turn(std::chrono::microseconds slice, std::function<void()> const& change) {
        if (!wait_until_held()) return false;
        {
            std::lock_guard guard(mutex_);
            slice_ = slice;
            state_ = state::locking;
        }
        changed_.notify_all();
        tollary::trevo::document_lock lock(doc_);
        change();
        return true;
    }

    void child_inserted(tollary::trevo::node const& parent, tollary::trevo::node const& child) override {
        if (inserted_) hold_if(inserted_, parent, child);
    }
    void child_removed(tollary::trevo::node const& parent, tollary::trevo::node const& child,
                       tollary::trevo::node const&) override {
        if (removed_) hold_if(removed_, parent, child);
    }

private:
    enum class state { armed, held, locking, done };

    void hold_if(pick const& p, tollary::trevo::node const& parent, tollary::trevo::node const& child) {
        std::unique_lock guard(mutex_);
        if (state_ != state::armed || !p(parent, child)) return;
        state_ = state::held;
        changed_.notify_all();
        changed_.wait(guard, [&] { return state_ == state::done || state_ == state::locking; });
        if (state_ == state::done) return;
        state_ = state::done;
        guard.unlock();
        // The test thread waits for the lock; the turns' slice passes here.
        tollary::trevo::document_lock const probe(doc_, boost::defer_lock);
        while (!probe.others_waiting()) std::this_thread::yield();
        std::this_thread::sleep_for(slice_);
    }

    tollary::trevo::document doc_;
    pick inserted_, removed_;
    std::mutex mutex_;
    std::condition_variable changed_;
    state state_ = state::armed;
    std::chrono::microseconds slice_{0};
};

} // namespace gateway_test
