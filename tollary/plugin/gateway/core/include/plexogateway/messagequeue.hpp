#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>

#include "plexogateway/message.hpp"

namespace plexogateway {

// Thrown by get once the queue is shut down: "MessageQueue interrupted".
class messagequeue_interrupted : public std::runtime_error {
public:
    explicit messagequeue_interrupted(std::string const& text) : std::runtime_error(text) {}
};

// An actor's inbox: two lanes (normal, then low priority), each full when
// it holds more than the capacity, so a lane takes capacity + 1 messages.
// put blocks while either lane is full, whatever the message's priority;
// get blocks while both are empty. shut_down is final: puts drop, gets
// throw. One consumer per queue.
class messagequeue {
public:
    explicit messagequeue(std::uint64_t capacity);
    messagequeue(messagequeue const&) = delete;
    messagequeue& operator=(messagequeue const&) = delete;

    // Dropped silently once shut down (also while waiting for room).
    void put(message_ptr m);
    message_ptr get();
    bool empty();
    // Empties both lanes; wakes nobody.
    void clear();
    void shut_down();

private:
    bool full_i() const noexcept { return normal_.size() > capacity_ || low_.size() > capacity_; }

    std::deque<message_ptr> normal_;
    std::deque<message_ptr> low_;
    std::uint64_t const capacity_;
    std::mutex lock_;
    // Bumped under the lock for every wake-up of a waiting get (a futex).
    std::atomic<std::uint32_t> wakeups_{0};
    std::condition_variable not_full_;
    bool shut_ = false;
    // Under the lock: who waits, so that a put or get wakes only then.
    std::uint64_t getters_waiting_ = 0;
    std::uint64_t putters_waiting_ = 0;
};

} // namespace plexogateway
