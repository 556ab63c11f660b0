#include "send_thread.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "kerrow/async/thread_name.hpp"

namespace kerrow::detail {

namespace {

class send_thread {
public:
    // False when no thread could be started: the caller sends itself.
    bool add(std::function<void()>& send) {
        {
            std::lock_guard lock(mutex_);
            if (!started_) {
                // Lives as long as the process: a transport may write from
                // anywhere, static destructors included.
                try {
                    std::thread([this] { run(); }).detach();
                } catch (...) {
                    return false;
                }
                started_ = true;
            }
            waiting_.push_back(std::move(send));
        }
        wake_.notify_one();
        return true;
    }

private:
    void run() {
        thread::set_current_thread_name("socket sends");
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !waiting_.empty(); });
            std::function<void()> next = std::move(waiting_.front());
            waiting_.pop_front();
            lock.unlock();
            next();
            next = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> waiting_;
    bool started_ = false;
};

send_thread& the_thread() {
    static auto* const t = new send_thread; // never destroyed, see add
    return *t;
}

} // namespace

bool send_thread_guard::state::enter() {
    std::lock_guard lock(mutex_);
    if (gone_) return false;
    ++running_;
    return true;
}

void send_thread_guard::state::leave() {
    {
        std::lock_guard lock(mutex_);
        --running_;
    }
    left_.notify_all();
}

void send_thread_guard::state::end() {
    std::unique_lock lock(mutex_);
    gone_ = true;
    left_.wait(lock, [this] { return running_ == 0; });
}

void run_on_send_thread(std::function<void()> send) noexcept {
    try {
        if (the_thread().add(send)) return;
    } catch (...) {}
    if (send) send();
}

} // namespace kerrow::detail
