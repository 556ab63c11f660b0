#pragma once

#include <functional>

#include "coro/yield.hpp"

namespace tollary::plugin::parlex {

// Work of a loop coroutine that reads only immutable snapshots and nodes
// nobody else can reach yet (a detached subtree of its own): it runs on a
// thread of its own named `thread_name`, and the coroutine, waiting on its
// executor, looks every 0.2 ms whether it is over, so the loop's other
// work goes on meanwhile. Returns once `work` has returned, on the
// coroutine's executor; the loop ending meanwhile (the coroutine unwound)
// waits for the work, which cannot be cut short. `work` must not throw.
void run_off_loop(coro::yield_context yield, char const* thread_name, std::function<void()> const& work);

} // namespace tollary::plugin::parlex
