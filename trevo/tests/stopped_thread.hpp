#pragma once

// A thread that cannot have a document's lock: its waits given up, as a
// gateway actor's once its joiner set the flag (lock_wait_stop).

#include <atomic>
#include <functional>
#include <thread>

#include "trevo/document_lock.hpp"

namespace trevo_test {

// Runs `drop` on a thread of its own whose waits for the lock are given up
// from the start, and waits for it.
inline void on_a_stopped_thread(std::function<void()> const& drop) {
    std::thread([&] {
        std::atomic<bool> const give_up{true};
        tollary::trevo::lock_wait_stop const stop(give_up);
        drop();
    }).join();
}

} // namespace trevo_test
