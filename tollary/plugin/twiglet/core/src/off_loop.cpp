#include "twiglet/off_loop.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/steady_timer.hpp>

namespace tollary::plugin::parlex {

namespace {
constexpr std::chrono::microseconds look_again{200};
} // namespace

void run_off_loop(coro::yield_context yield, char const* thread_name, std::function<void()> const& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        ::pthread_setname_np(::pthread_self(), thread_name);
        work();
        done.store(true, std::memory_order_release);
    });
    struct join_at_exit {
        std::thread& t;
        ~join_at_exit() {
            if (t.joinable()) t.join();
        }
    } joined{worker};
    boost::asio::steady_timer timer(coro::executor_of(yield));
    while (!done.load(std::memory_order_acquire)) {
        timer.expires_after(look_again);
        boost::system::error_code ignored;
        timer.async_wait(yield[ignored]);
    }
    worker.join();
}

} // namespace tollary::plugin::parlex
