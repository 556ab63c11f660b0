#pragma once

// The one place where the system picks its stackful coroutines: Boost.Asio's
// spawn over Boost.Coroutine. Every coroutine function takes a
// boost::asio::yield_context, whatever executor the coroutine runs on, so code
// written against it works on a strand and on a task serializer alike.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/coroutine/exceptions.hpp>
#include <boost/system/error_code.hpp>

namespace coro {

using yield_context = boost::asio::yield_context;
using attributes = boost::coroutines::attributes;

// Thrown through a suspended coroutine's stack when the coroutine is destroyed;
// code that catches everything inside a coroutine must let it pass.
using forced_unwind = boost::coroutines::detail::forced_unwind;

// The executor that the coroutine of `yield` runs on (what it was spawned
// with, for instance a task_serializer_handler's executor, which
// any_io_executor::target gives back).
inline boost::asio::any_io_executor executor_of(yield_context const& yield) { return yield.handler_.get_executor(); }

namespace detail {

// Suspends the coroutine of `yield` after handing `arm` the completion that
// resumes it. The completion resumes the coroutine through the executor the
// coroutine runs on (inline when the caller already runs there). If it runs
// before the suspension, the coroutine goes on without suspending. Dropping
// the completion unrun destroys the coroutine with its stack unwound.
template <class Arm>
void suspend_with(yield_context const& yield, Arm&& arm) {
    yield_context token = yield;
    boost::asio::async_completion<yield_context, void()> init(token);
    arm(std::move(init.completion_handler));
    init.result.get();
}

// The same for a wait that may fail: the completion takes an error code,
// which the coroutine hears as boost::system::system_error (or in the code
// variable of yield[ec]).
template <class Arm>
void suspend_with_error(yield_context const& yield, Arm&& arm) {
    yield_context token = yield;
    boost::asio::async_completion<yield_context, void(boost::system::error_code)> init(token);
    arm(std::move(init.completion_handler));
    init.result.get();
}

// Resumes (or starts) a coroutine completion through its own executor.
template <class Completion>
void resume(Completion&& completion) {
    boost::asio::dispatch(std::forward<Completion>(completion));
}

// Resumes a completion of suspend_with_error with the outcome.
template <class Completion>
void resume(Completion&& completion, boost::system::error_code ec) {
    auto executor = boost::asio::get_associated_executor(completion);
    boost::asio::dispatch(executor, [c = std::forward<Completion>(completion), ec]() mutable { std::move(c)(ec); });
}

} // namespace detail
} // namespace coro
