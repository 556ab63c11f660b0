/*
 * Runs jobs one after another: add stores a job with its completion, and start_next hands the
 * front one to the thread pool and marks the queue busy. When the job ends, finished runs the
 * completion, clears the mark and calls start_next for the next job. The mark is cleared only
 * after the completion, so no job overtakes the completion before it.
 */
#include "job_queue.hpp"

#include "kerrow/async/run_in_thread_pool.hpp"

namespace tollary::plugin {

std::shared_ptr<job_queue> job_queue::create(std::shared_ptr<kerrow::asyncore> const& event_loop) {
    std::shared_ptr<job_queue> q(new job_queue(event_loop));
    q->self_ = q;
    return q;
}

void job_queue::add(job j, completion c) {
    {
        std::lock_guard lock(mutex_);
        pending_.emplace_back(std::move(j), std::move(c));
    }
    start_next();
}

void job_queue::close() {
    std::lock_guard lock(mutex_);
    self_.reset();
}

void job_queue::start_next() {
    std::pair<job, completion> next;
    {
        std::lock_guard lock(mutex_);
        // Tested and set under one lock, so two threads arriving together cannot both take a job.
        if (busy_ || pending_.empty() || !self_) return;
        busy_ = true;
        next = std::move(pending_.front());
        pending_.pop_front();
    }
    auto loop = event_loop_.lock();
    std::shared_ptr<job_queue> const keep = shared_from_this();
    // A job that throws still ends its turn, as a failure: the queue must go on.
    auto work = [j = std::move(next.first)]() -> job_outcome {
        try {
            return j();
        } catch (std::exception const& e) {
            return job_outcome{std::string("sqljob failed: ") + e.what()};
        }
    };
    // The completion holds keep, so a queue closed meanwhile lives until its running job has been
    // reported.
    bool const started = kerrow::run_in_thread_pool<job_outcome>(
        loop, std::move(work),
        [keep, c = std::move(next.second)](job_outcome outcome) { keep->finished(std::move(outcome), c); }, "sqljob");
    if (!started) {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
}

void job_queue::finished(job_outcome outcome, completion const& c) {
    if (c) {
        try {
            c(std::move(outcome));
        } catch (std::exception const& e) {
            auto loop = event_loop_.lock();
            if (loop && loop->get_logger()->should_log(20))
                loop->get_logger()->write(20, std::string("after sqljob failed: ") + e.what() + "\n");
        }
    }
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
    start_next();
}

} // namespace tollary::plugin
