#pragma once

// Starting coroutines whose end (or failure) is reported through a future.

#include "coro/promise.hpp"
#include "coro/task_serializer_handler.hpp"
#include "coro/yield.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_executor.hpp>

#include <memory>
#include <type_traits>
#include <utility>

namespace coro {

namespace detail {

inline void coroutine_ended() noexcept {}

// Runs fn, then settles `done`: with nothing when fn returned, with the
// exception when something escaped. The unwinding of a destroyed coroutine
// passes untouched; `done` then goes unsettled and its waiters get
// no_result_exception.
template <class Fn>
auto settling(Fn&& fn, std::shared_ptr<promise<void>> done) {
    return [fn = std::forward<Fn>(fn), done = std::move(done)](yield_context yield) mutable {
        std::exception_ptr error;
        try {
            fn(yield);
            done->set_value();
        } catch (forced_unwind const&) {
            throw;
        } catch (...) {
            error = std::current_exception();
        }
        if (error)
            done->set_exception(error);
    };
}

} // namespace detail

// A handler that coroutines take as their executor: anything whose
// get_executor() gives an executor every step goes through (a
// task_serializer_handler, or a wrapper around one).
template <class Handler>
concept step_handler = !std::is_convertible_v<Handler const&, yield_context const&> &&
                       requires(Handler const& handler) { boost::asio::any_io_executor(handler.get_executor()); };

// Starts fn(yield) as a new coroutine whose every step goes through
// `handler`; the first step is queued like any other, so fn does not start
// inside this call. A caller that discards the future discards fn's
// exception with it.
template <step_handler Handler, class Fn>
future<void> spawn(Handler const& handler, Fn&& fn, attributes const& attrs = attributes()) {
    auto done = std::make_shared<promise<void>>();
    auto result = done->get_future();
    boost::asio::spawn(
        boost::asio::bind_executor(boost::asio::any_io_executor(handler.get_executor()), &detail::coroutine_ended),
        detail::settling(std::forward<Fn>(fn), std::move(done)), attrs);
    return result;
}

// Starts a child coroutine on the executor of the coroutine of `yield`.
template <class Fn>
future<void> spawn(yield_context const& yield, Fn&& fn, attributes const& attrs = attributes()) {
    auto done = std::make_shared<promise<void>>();
    auto result = done->get_future();
    boost::asio::spawn(yield, detail::settling(std::forward<Fn>(fn), std::move(done)), attrs);
    return result;
}

} // namespace coro
