#pragma once

#include <memory>
#include <string>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/run_in_pieces.hpp"

namespace kerrow {

// Work off the loop within a chain of pieces: `work` runs on the loop's
// thread pool while the chain waits after piece `p`, which asks it once
// (piece::wait); the next piece comes once it is over. Without a pool
// (the loop gone, none set, or it refused the work) it runs here, and
// the next piece follows as usual. `work` must not throw; it reads only
// what no other thread changes meanwhile. The loop is held weakly: a
// piece waiting in it must not keep it.
void wait_for_thread_pool(piece& p, std::weak_ptr<asyncore> const& loop, task_function work, std::string const& name);

} // namespace kerrow
