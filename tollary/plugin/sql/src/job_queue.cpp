#include "job_queue.hpp"

#include <optional>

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
        if (busy_ || pending_.empty() || !self_) return;
        busy_ = true;
        next = std::move(pending_.front());
        pending_.pop_front();
    }
    auto loop = event_loop_.lock();
    std::shared_ptr<job_queue> const keep = shared_from_this();
    // A job that throws still ends its turn: the queue must go on.
    auto work = [j = std::move(next.first), loop]() -> std::optional<std::string> {
        try {
            return j();
        } catch (std::exception const& e) {
            if (loop && loop->get_logger()->should_log(20))
                loop->get_logger()->write(20, std::string("sqljob failed: ") + e.what() + "\n");
            return std::nullopt;
        }
    };
    bool const started = kerrow::run_in_thread_pool<std::optional<std::string>>(
        loop, std::move(work),
        [keep, c = std::move(next.second)](std::optional<std::string> result) { keep->finished(std::move(result), c); },
        "sqljob");
    if (!started) {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
}

void job_queue::finished(std::optional<std::string> result, completion const& c) {
    if (result && c) {
        try {
            c(std::move(*result));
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
