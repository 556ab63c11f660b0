#pragma once

// A wake-up for stackful coroutines of one event loop: wait() suspends the
// coroutine until the next notify(), which resumes every coroutine waiting
// at that moment once (each through its own executor). A waiter that wants
// the next notify waits again. The list of waiters lives on a strand of the
// event loop and is shared by the copies; waiters still registered when the
// last copy and the loop's pending work are gone are destroyed unresumed.

#include "coro/yield.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace coro {

class async_condition {
public:
    explicit async_condition(boost::asio::io_context& io) : state_(std::make_shared<state>(io)) {}

    // From a coroutine: returns after the next notify().
    void wait(yield_context const& yield) {
        detail::suspend_with(yield, [&](auto completion) {
            boost::asio::dispatch(state_->strand, [s = state_, completion = std::move(completion)]() mutable {
                s->waiters.emplace_back([completion = std::move(completion)]() mutable {
                    detail::resume(std::move(completion));
                });
            });
        });
    }

    // Any thread; posted to the strand.
    void notify() const {
        boost::asio::post(state_->strand, [s = state_] {
            auto woken = std::move(s->waiters);
            s->waiters.clear();
            for (auto& w : woken) w();
        });
    }

private:
    struct state {
        explicit state(boost::asio::io_context& io) : strand(boost::asio::make_strand(io)) {}
        boost::asio::strand<boost::asio::io_context::executor_type> strand;
        std::vector<std::function<void()>> waiters;
    };
    std::shared_ptr<state> state_;
};

} // namespace coro
