#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kerrow {

// Lets callbacks into an object run only while the object lives. The
// object owns a life_guard; each callback carries a flag (copies share it)
// and locks it for as long as it runs. Destroying the guard marks the
// object gone and waits until no other thread holds a lock; later locks
// fail. A lock held by the destroying thread itself (the object destroyed
// from inside one of its callbacks) is not waited for. Threads waiting
// for the end (wait_for_end) wake when the guard is destroyed.
class life_guard {
    struct state {
        std::mutex mutex;
        std::condition_variable released;
        bool alive = true;
        std::vector<std::thread::id> holders;
    };

public:
    // Keeps the guarded object alive while it exists; tests true then.
    class holder {
    public:
        holder() = default;
        holder(holder&& o) noexcept : state_(std::move(o.state_)) {}
        holder& operator=(holder&& o) noexcept {
            if (this != &o) {
                release();
                state_ = std::move(o.state_);
            }
            return *this;
        }
        holder(holder const&) = delete;
        holder& operator=(holder const&) = delete;
        ~holder() { release(); }
        explicit operator bool() const noexcept { return state_ != nullptr; }

    private:
        friend class life_guard;
        explicit holder(std::shared_ptr<state> s) : state_(std::move(s)) {}
        void release();
        std::shared_ptr<state> state_;
    };

    class flag {
    public:
        flag() = default;
        // A holder that tests false once the guard is gone (or for an
        // empty flag).
        holder lock() const;
        bool alive() const;
        explicit operator bool() const { return alive(); }

        // Waits until the guard has been destroyed; true when it was
        // within the time given (at once for an empty flag).
        template <class Rep, class Period>
        bool wait_for_end(std::chrono::duration<Rep, Period> timeout) const {
            if (!state_) return true;
            std::unique_lock<std::mutex> g(state_->mutex);
            return state_->released.wait_for(g, timeout, [this] { return !state_->alive; });
        }

        // `f` wrapped so that it runs only while the guarded object lives,
        // with the flag locked while it runs; it returns nothing.
        template <class F>
        auto bind(F f) const {
            return [flag = *this, f = std::move(f)](auto&&... args) mutable {
                if (auto h = flag.lock()) f(std::forward<decltype(args)>(args)...);
            };
        }

    private:
        friend class life_guard;
        explicit flag(std::shared_ptr<state> s) : state_(std::move(s)) {}
        std::shared_ptr<state> state_;
    };

    life_guard() : state_(std::make_shared<state>()) {}
    ~life_guard();
    life_guard(life_guard const&) = delete;
    life_guard& operator=(life_guard const&) = delete;

    flag get_flag() const { return flag(state_); }

private:
    std::shared_ptr<state> state_;
};

} // namespace kerrow
