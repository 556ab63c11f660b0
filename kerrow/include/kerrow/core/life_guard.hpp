#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace kerrow {

// Tells deferred work whether the object that posted it still lives.
//
// The owner keeps a life_guard as a member; work it hands out (a task, a
// callback) keeps a life_guard::flag. The flag reads alive until the guard
// is destroyed; destruction clears it under the guard's lock and wakes
// every thread waiting for it. A flag keeps only the small shared state
// alive, never the owner.
class life_guard {
    struct state {
        mutable std::mutex mutex;
        mutable std::condition_variable ended;
        bool alive = true;
    };

public:
    // The shared state as deferred work holds it. A default flag reads dead.
    class flag {
    public:
        flag() = default;

        // Whether the guard still exists (read under its lock).
        bool alive() const {
            if (!state_) return false;
            std::lock_guard lock(state_->mutex);
            return state_->alive;
        }
        explicit operator bool() const { return alive(); }

        // Waits until the guard has been destroyed; true when it has
        // within the time given.
        template <class Rep, class Period>
        bool wait_for_end(std::chrono::duration<Rep, Period> timeout) const {
            if (!state_) return true;
            std::unique_lock lock(state_->mutex);
            return state_->ended.wait_for(lock, timeout, [this] { return !state_->alive; });
        }

    private:
        friend class life_guard;
        explicit flag(std::shared_ptr<state const> s) : state_(std::move(s)) {}
        std::shared_ptr<state const> state_;
    };

    life_guard() : state_(std::make_shared<state>()) {}
    life_guard(life_guard const&) = delete;
    life_guard& operator=(life_guard const&) = delete;
    ~life_guard();

    flag get_flag() const { return flag(state_); }

private:
    std::shared_ptr<state> state_;
};

} // namespace kerrow
