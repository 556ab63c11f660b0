/*
 * A watcher thread sleeps on a condition variable until the destructor sets the shared flag or the
 * limit runs out. The mutex guards the flag, and the destructor joins the thread, so it never
 * outlives the members it uses.
 */
#include "sequencer/testing/hang_guard.hpp"

#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace tollary::schedule::testing {

hang_guard::hang_guard(std::string what, std::chrono::seconds limit) {
    watcher_ = std::thread([this, what = std::move(what), limit] {
        std::unique_lock lock(mutex_);
        // The predicate also covers a guard that is left before this thread begins to wait: the
        // flag is then already set and no notification is needed.
        if (left_.wait_for(lock, limit, [this] { return done_; })) return;
        std::string const text = "HANG: " + what + " did not end within " + std::to_string(limit.count()) + " s\n";
        // Past the host's capture of std::cerr, which nobody reads now.
        [[maybe_unused]] ssize_t const written = ::write(2, text.data(), text.size());
        // Ends the process without running destructors or exit handlers, which might wait for the
        // very work that hangs.
        std::_Exit(1);
    });
}

hang_guard::~hang_guard() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    left_.notify_one();
    watcher_.join();
}

} // namespace tollary::schedule::testing
