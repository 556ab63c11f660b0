#pragma once

#include "coro/task_serializer_handler.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace coro_test {

// A task serializer that runs its tasks only when the test says so, on the
// calling thread, or on a worker thread with run_until_stopped().
class manual_serializer {
public:
    void add_task(std::function<void()> fn, std::string name) {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(fn));
        names_.push_back(std::move(name));
        ready_.notify_all();
    }

    // Runs the oldest queued task; false when there is none.
    bool run_one() {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (tasks_.empty())
                return false;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        return true;
    }

    // Runs tasks until none is left, including those queued meanwhile.
    int run_all() {
        int n = 0;
        while (run_one())
            ++n;
        return n;
    }

    std::size_t pending() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return tasks_.size();
    }

    std::vector<std::string> names() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return names_;
    }

    void run_until_stopped() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return stopped_ || !tasks_.empty(); });
                if (tasks_.empty())
                    return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        ready_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::string> names_;
    bool stopped_ = false;
};

using handler = coro::basic_task_serializer_handler<manual_serializer>;

} // namespace coro_test
