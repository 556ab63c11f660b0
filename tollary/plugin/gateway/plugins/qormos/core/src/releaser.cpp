#include "qormos/releaser.hpp"

#include <utility>

namespace tollary::gateway::qormos {

releaser::releaser() : thread_([this] { run(); }) {}

releaser::~releaser() {
    {
        std::lock_guard guard(mutex_);
        stop_ = true;
    }
    queued_.notify_one();
    thread_.join();
}

void releaser::let_go(trevo::node n) {
    if (!n) return;
    {
        std::lock_guard guard(mutex_);
        queue_.push_back(std::move(n));
    }
    queued_.notify_one();
}

void releaser::run() {
    std::unique_lock guard(mutex_);
    for (;;) {
        queued_.wait(guard, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return; // stopped, nothing left
        trevo::node n = std::move(queue_.front());
        queue_.pop_front();
        guard.unlock();
        n.reset();
        guard.lock();
    }
}

} // namespace tollary::gateway::qormos
