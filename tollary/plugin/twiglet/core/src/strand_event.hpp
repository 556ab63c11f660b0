#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "coro/yield.hpp"

namespace tollary::plugin::parlex {

// A wake-up for a coroutine on a strand: the coroutine waits until it is
// set. The wait is a timer's that never expires by itself, so a wait still
// pending when the event loop ends belongs to the loop and goes with it,
// coroutine and all.
class strand_event {
public:
    using strand_type = boost::asio::strand<boost::asio::io_context::executor_type>;

    explicit strand_event(strand_type const& strand) : timer_(strand) {}

    // On the strand.
    void set() {
        set_ = true;
        if (waiting_) timer_.cancel();
    }
    // In the coroutine, on the strand; clears the event once it is set.
    void wait(coro::yield_context& yield) {
        while (!set_) {
            timer_.expires_at(boost::asio::steady_timer::time_point::max());
            boost::system::error_code ignored;
            waiting_ = true;
            struct done_waiting {
                bool& flag;
                ~done_waiting() { flag = false; }
            } guard{waiting_};
            timer_.async_wait(yield[ignored]);
        }
        set_ = false;
    }

private:
    boost::asio::steady_timer timer_;
    bool set_ = false;
    bool waiting_ = false;
};

} // namespace tollary::plugin::parlex
