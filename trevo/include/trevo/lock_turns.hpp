#pragma once

#include <chrono>

#include "trevo/document_lock.hpp"

namespace tollary::trevo {

// Gives other threads their turn at a document during long work under its
// lock (building a large detached subtree, walking many entries): between
// two steps the work calls `pause`, which lets the lock go for a moment once
// it has been held for the slice. Only what stays valid without the lock
// may be carried across a pause: detached nodes of the work's own, handles,
// nothing read from the live tree that another thread may change.
class lock_turns {
public:
    explicit lock_turns(document_lock& lock, std::chrono::microseconds slice = std::chrono::milliseconds(1),
                        std::chrono::microseconds gap = std::chrono::microseconds(200));

    // Releases and retakes the lock when it has been held for the slice and
    // another thread waits for it: the lock is handed over, the release
    // lasts until a waiting thread has had it (the mutex is not fair:
    // taking it again at once would usually win, a waiter woken late never
    // gets in). Only a thread that holds the lock through another guard as
    // well (it never lets it go) waits at most the gap. Costs an atomic
    // read when nobody waits. True when the lock was let go (what was read
    // from the tree before may have changed).
    bool pause();
    // How often the lock was let go.
    int turns() const noexcept { return turns_; }

private:
    document_lock& lock_;
    std::chrono::microseconds slice_, gap_;
    std::chrono::steady_clock::time_point since_;
    int turns_ = 0;
};

} // namespace tollary::trevo
