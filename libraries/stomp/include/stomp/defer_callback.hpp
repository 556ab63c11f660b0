#pragma once

// Runs one callable exactly once, when the holder lets go of it. Shared by
// several owners, it runs when the last of them is done.

#include <functional>
#include <utility>

namespace tollary::plugin::stomp {

class defer_callback {
public:
    explicit defer_callback(std::function<void()> callback) : callback_(std::move(callback)) {}
    defer_callback(defer_callback const&) = delete;
    defer_callback& operator=(defer_callback const&) = delete;

    // The callable never suspends, so nothing but its own failure is caught:
    // a destructor cannot pass it on.
    ~defer_callback() {
        if (!callback_)
            return;
        try {
            callback_();
        } catch (...) {
        }
    }

private:
    std::function<void()> callback_;
};

} // namespace tollary::plugin::stomp
