#pragma once

#include <functional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "coro/yield.hpp"

namespace tollary::plugin::parlex {

using loop_strand = boost::asio::strand<boost::asio::io_context::executor_type>;

// What a coroutine's steps go through when it runs on a strand of the loop
// (coro::spawn takes a handler with an executor).
struct on_strand {
    loop_strand strand;
    loop_strand get_executor() const noexcept { return strand; }
};

// Work of a loop coroutine on `strand` that reads only immutable snapshots
// and nodes nobody else can reach yet (a detached subtree of its own): it
// runs on a thread of its own named `thread_name`, which posts its end to
// the strand, so the loop's other work goes on meanwhile. Returns once
// `work` has returned, on the strand; the loop ending meanwhile (the
// coroutine unwound) waits for the work, which cannot be cut short. `work`
// must not throw.
void run_off_loop(coro::yield_context yield, loop_strand const& strand, char const* thread_name,
                  std::function<void()> const& work);

} // namespace tollary::plugin::parlex
