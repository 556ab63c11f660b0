#pragma once

// The SQL handler's statements, one at a time in the order they were
// added: each job runs on the engine's thread pool (task "sqljob"), its
// completion on the event loop's thread with the job's outcome. Closing the
// queue (the handler's handle going) starts no more pending jobs; a running
// job still completes.
//
// Locks: one mutex guards the pending list and the busy flag, held only
// while they are touched, never while a job or completion runs.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "kerrow/async/asyncore.hpp"

namespace tollary::plugin {

// What a job did: nothing to say when it worked, else why it failed.
struct job_outcome {
    std::string failure;
    bool failed() const noexcept { return !failure.empty(); }
};

class job_queue : public std::enable_shared_from_this<job_queue> {
public:
    using job = std::function<job_outcome()>;
    using completion = std::function<void(job_outcome)>;

    // Open from the start; the queue keeps itself alive until closed.
    static std::shared_ptr<job_queue> create(std::shared_ptr<kerrow::asyncore> const& event_loop);

    void add(job j, completion c);
    void close();

private:
    explicit job_queue(std::shared_ptr<kerrow::asyncore> const& event_loop) : event_loop_(event_loop) {}
    void start_next();
    void finished(job_outcome outcome, completion const& c);

    std::weak_ptr<kerrow::asyncore> event_loop_;
    std::mutex mutex_;
    bool busy_ = false;
    std::deque<std::pair<job, completion>> pending_;
    std::shared_ptr<job_queue> self_;
};

// The handler's share: releasing it closes the queue.
class job_queue_handle {
public:
    explicit job_queue_handle(std::shared_ptr<job_queue> q) : queue_(std::move(q)) {}
    ~job_queue_handle() {
        if (queue_) queue_->close();
    }
    job_queue_handle(job_queue_handle const&) = delete;
    job_queue_handle& operator=(job_queue_handle const&) = delete;
    job_queue* operator->() const { return queue_.get(); }

private:
    std::shared_ptr<job_queue> queue_;
};

} // namespace tollary::plugin
