#include "kerrow/protocols/accept_retry.hpp"

#include "kerrow/log/repeat_limiter.hpp"
#include "kerrow/os/free_descriptors.hpp"
#include "kerrow/time/clock.hpp"

namespace kerrow {

accept_retry::accept_retry(boost::asio::any_io_executor executor)
    : accept_retry(std::move(executor), get_system_clock()) {}

accept_retry::accept_retry(boost::asio::any_io_executor executor, std::shared_ptr<clock const> clock)
    : timer_(std::move(executor)), clock_(std::move(clock)),
      limiter_(std::make_unique<repeat_limiter>(timedelta::seconds(1))) {
    // Read once now, while descriptors are at hand: a sanitized build checks
    // the type of a virtual call the first time it is made, and that check
    // needs descriptors of its own, which a listener short of them lacks.
    (void)clock_->monotonic();
}

accept_retry::~accept_retry() = default;

bool accept_retry::report(std::uint64_t& held_back) { return limiter_->admit("accept", clock_->monotonic(), held_back); }

void accept_retry::after_pause(std::function<void()> again) {
    timer_.expires_after(pause);
    timer_.async_wait([again = std::move(again)](boost::system::error_code const& ec) {
        if (!ec) again();
    });
}

void accept_retry::cancel() { timer_.cancel(); }

bool accept_retry::leaves_reserve() { return free_descriptors(descriptor_reserve) >= descriptor_reserve; }

} // namespace kerrow
