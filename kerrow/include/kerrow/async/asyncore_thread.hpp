#pragma once

#include <memory>
#include <string>

#include "kerrow/async/asyncore.hpp"

namespace kerrow {

namespace thread {
class scoped_thread_loop_runner;
}

// An event loop with a named thread of its own that drives it, for the
// components that do their I/O off the engine thread. Destruction stops
// the thread and joins it; tasks still queued are dropped with the loop.
class asyncore_thread {
public:
    explicit asyncore_thread(std::string thread_name, logger_ptr logger = get_logger_context(),
                             std::shared_ptr<clock> time_source = get_system_clock());
    ~asyncore_thread();
    asyncore_thread(asyncore_thread const&) = delete;
    asyncore_thread& operator=(asyncore_thread const&) = delete;

    asyncore& core() { return core_; }
    std::shared_ptr<asyncore> const& shared_core() const { return shared_; }

private:
    std::shared_ptr<asyncore> shared_;
    asyncore& core_;
    std::unique_ptr<thread::scoped_thread_loop_runner> runner_;
};

} // namespace kerrow
