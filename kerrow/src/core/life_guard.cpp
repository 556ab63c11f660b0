/*
 * Makes the end of a guarded object wait for its users: lock() records the calling thread as a
 * holder, and the guard's destructor blocks until no other thread is recorded.
 */
#include "kerrow/core/life_guard.hpp"

#include <algorithm>

namespace kerrow {

void life_guard::holder::release() {
    if (!state_) return;
    // Keeps the mutex alive until g has unlocked it, even if this was the last reference.
    std::shared_ptr<state> s = std::move(state_);
    std::lock_guard<std::mutex> g(s->mutex);
    auto it = std::find(s->holders.begin(), s->holders.end(), std::this_thread::get_id());
    if (it != s->holders.end()) s->holders.erase(it);
    s->released.notify_all();
}

life_guard::holder life_guard::flag::lock() const {
    if (!state_) return holder();
    std::lock_guard<std::mutex> g(state_->mutex);
    if (!state_->alive) return holder();
    state_->holders.push_back(std::this_thread::get_id());
    return holder(state_);
}

bool life_guard::flag::alive() const {
    if (!state_) return false;
    std::lock_guard<std::mutex> g(state_->mutex);
    return state_->alive;
}

life_guard::~life_guard() {
    std::unique_lock<std::mutex> g(state_->mutex);
    // Set before the wait gives up the mutex, so later lock() calls get an empty holder.
    state_->alive = false;
    state_->released.notify_all();
    auto const self = std::this_thread::get_id();
    state_->released.wait(g, [&] {
        // This thread's own entries are ignored, as it could not release them while waiting.
        return std::all_of(state_->holders.begin(), state_->holders.end(),
                           [&](std::thread::id id) { return id == self; });
    });
}

} // namespace kerrow
