/*
 * Runs work on the loop's thread pool, or on the calling thread when the loop is gone or refuses,
 * then resumes the piece.
 */
#include "kerrow/async/wait_for_thread_pool.hpp"

#include <utility>

namespace kerrow {

void wait_for_thread_pool(piece& p, std::weak_ptr<asyncore> const& loop, task_function work, std::string const& name) {
    resume_pieces const resume = p.wait();
    // Shared, because the fallback below still needs the work after the pool refused the lambda.
    auto const shared = std::make_shared<task_function>(std::move(work));
    std::shared_ptr<asyncore> const core = loop.lock();
    if (core && core->run_in_thread_pool(
                    [shared, resume] {
                        (*shared)();
                        resume();
                    },
                    name))
        return;
    (*shared)();
    resume();
}

} // namespace kerrow
