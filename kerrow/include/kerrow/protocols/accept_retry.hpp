#pragma once

// What a listener does after an accept fails for a passing reason (no
// descriptor left, no memory, a connection aborted before it was taken):
// it accepts again after a short pause, never gives up and never spins,
// and reports the failure at most once a second, with the count of the
// failures held back since the last report. One per acceptor; used on the
// acceptor's executor only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace kerrow {

class clock;
class repeat_limiter;

// (This header stays free of the C++20 time types: the WebSocket bridges,
// built as C++17, use it too.)

class accept_retry {
public:
    static constexpr std::chrono::milliseconds pause{100};
    // Descriptors a listener leaves to the rest of the process (the
    // document's files and write-back, HTTP requests, libraries, the
    // sanitizers' own checks): an accepted socket that eats into them is
    // closed at once and accepting pauses, as after a failed accept.
    static constexpr long descriptor_reserve = 64;
    // Whether the socket just accepted leaves the reserve free: the free
    // descriptors of the whole table counted (kerrow::free_descriptors),
    // as the socket's number tells nothing of them, neither where
    // descriptors are held high in the table nor after a blocking accept,
    // whose number was taken when it began to wait.
    static bool leaves_reserve();

    // Reports paced by the process's monotonic clock, or by `clock`.
    explicit accept_retry(boost::asio::any_io_executor executor);
    accept_retry(boost::asio::any_io_executor executor, std::shared_ptr<clock const> clock);
    ~accept_retry();
    accept_retry(accept_retry const&) = delete;
    accept_retry& operator=(accept_retry const&) = delete;

    // Counts one failure: true when it is to be reported now; then
    // `held_back` is the number of failures not reported since the last
    // report.
    bool report(std::uint64_t& held_back);
    // Calls `again` once the pause has passed (never after cancel()).
    void after_pause(std::function<void()> again);
    // The pause as an asynchronous wait with any completion token (a
    // coroutine's yield); ends with operation_aborted after cancel().
    template <class Token>
    auto async_pause(Token&& token) {
        timer_.expires_after(pause);
        return timer_.async_wait(std::forward<Token>(token));
    }
    void cancel();

private:
    boost::asio::steady_timer timer_;
    std::shared_ptr<clock const> clock_;
    std::unique_ptr<repeat_limiter> limiter_;
};

} // namespace kerrow
