#pragma once

// A session's bounded queue of outgoing frames. Producers append; one
// consumer coroutine takes one element at a time and waits while the queue
// is empty. No lock of its own: all operations on one queue run on one strand.

#include "stomp/stomp_frame.hpp"

#include "coro/promise.hpp"

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tollary::plugin::stomp {

class async_queue_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <class T>
class async_queue {
public:
    explicit async_queue(std::size_t max_size) : max_size_(max_size) {}
    async_queue(async_queue const&) = delete;
    async_queue& operator=(async_queue const&) = delete;

    // Adds at the back, or hands the element straight to a waiting consumer
    // (which, on this strand, runs inside this call until it next waits).
    // Throws when closed or full; the element then stays with the caller.
    void append(T&& element) {
        if (closed_)
            throw async_queue_error("Can't append : queue closed");
        if (items_.size() >= max_size_)
            throw async_queue_error("Exceeded queue max size");
        items_.push_back(std::move(element));
        if (pending_) {
            auto waiting = std::move(*pending_);
            pending_.reset();
            T next = std::move(items_.front());
            items_.pop_front();
            waiting.set_value(std::move(next));
        }
    }

    // A promise of the next element: already fulfilled when one is queued
    // (also after close), else the one pending promise.
    coro::promise<T> pop() {
        if (!items_.empty()) {
            coro::promise<T> ready;
            T next = std::move(items_.front());
            items_.pop_front();
            ready.set_value(std::move(next));
            return ready;
        }
        if (closed_)
            throw async_queue_error("Can't pop : queue closed");
        if (pending_)
            throw async_queue_error("Already made an unfulfilled promise");
        pending_.emplace();
        return *pending_;
    }

    // The next queued element, if one is queued; never waits.
    std::optional<T> try_pop() {
        if (items_.empty())
            return std::nullopt;
        std::optional<T> next(std::move(items_.front()));
        items_.pop_front();
        return next;
    }

    // Fails the pending promise with "queue closed", then takes no more
    // elements; those queued can still be popped.
    void close() {
        if (pending_) {
            auto waiting = std::move(*pending_);
            pending_.reset();
            waiting.set_exception(std::make_exception_ptr(async_queue_error("queue closed")));
        }
        closed_ = true;
    }

    // Drops every queued element; a pending promise stays.
    void clear() { items_.clear(); }

    bool closed() const noexcept { return closed_; }
    std::size_t max_size() const noexcept { return max_size_; }

private:
    std::deque<T> items_;
    std::size_t max_size_;
    std::optional<coro::promise<T>> pending_;
    bool closed_ = false;
};

// The queue's pop() while it exists. The queue is not kept alive past the call.
template <class T>
coro::promise<T> pop(std::weak_ptr<async_queue<T>> const& queue) {
    auto held = queue.lock();
    if (!held)
        throw async_queue_error("Queue is dead");
    return held->pop();
}

// Takes the next element from a coroutine, suspending it until there is one.
// Rethrows what the promise holds; coro::no_result_exception when the queue
// went away while the coroutine waited (its pending promise went with it).
template <class T>
T pop_wait(std::weak_ptr<async_queue<T>> const& queue, coro::yield_context const& yield) {
    // Only the queue holds the promise while the coroutine waits.
    auto next = pop(queue).get_future();
    return next.take(yield);
}

extern template class async_queue<stomp_frame>;

} // namespace tollary::plugin::stomp
