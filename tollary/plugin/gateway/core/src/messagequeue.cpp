#include "plexogateway/messagequeue.hpp"

namespace plexogateway {

messagequeue::messagequeue(std::uint64_t capacity) : capacity_(capacity) {}

void messagequeue::put(message_ptr m) {
    std::unique_lock lock(lock_);
    while (!shut_ && full_i()) not_full_.wait(lock);
    if (shut_) return;
    (m && m->low_priority() ? low_ : normal_).push_back(std::move(m));
    // Woken after the unlock, so that the consumer does not wake only to
    // wait for the mutex (a sender holds a share of the queue's owner).
    lock.unlock();
    not_empty_.notify_one();
}

message_ptr messagequeue::get() {
    std::unique_lock lock(lock_);
    while (!shut_ && normal_.empty() && low_.empty()) not_empty_.wait(lock);
    if (shut_) throw messagequeue_interrupted("MessageQueue interrupted");
    auto& lane = normal_.empty() ? low_ : normal_;
    message_ptr m = std::move(lane.front());
    lane.pop_front();
    lock.unlock();
    not_full_.notify_one();
    return m;
}

bool messagequeue::empty() {
    std::lock_guard lock(lock_);
    return normal_.empty() && low_.empty();
}

void messagequeue::clear() {
    std::deque<message_ptr> normal;
    std::deque<message_ptr> low;
    {
        std::lock_guard lock(lock_);
        normal.swap(normal_);
        low.swap(low_);
    }
    // The messages are released outside the lock.
}

void messagequeue::shut_down() {
    std::lock_guard lock(lock_);
    shut_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
}

} // namespace plexogateway
