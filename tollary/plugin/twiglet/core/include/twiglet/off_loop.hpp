#pragma once

#include <cstddef>
#include <functional>

#include "coro/yield.hpp"
#include "trevo/node_data.hpp"

namespace tollary::plugin::parlex {

// Work of a loop coroutine that reads only immutable snapshots and nodes
// nobody else can reach yet (a detached subtree of its own): it runs on a
// thread of its own named `thread_name`, and the coroutine, waiting on its
// executor, looks every 0.2 ms whether it is over, so the loop's other
// work goes on meanwhile. Returns once `work` has returned, on the
// coroutine's executor; the loop ending meanwhile (the coroutine unwound)
// waits for the work, which cannot be cut short. `work` must not throw.
void run_off_loop(coro::yield_context yield, char const* thread_name, std::function<void()> const& work);

// Whether the snapshot's subtree has more than `limit` nodes, counting no
// further: whether its walk is worth a thread.
bool more_nodes_than(trevo::node_data const& top, std::size_t limit);

} // namespace tollary::plugin::parlex
