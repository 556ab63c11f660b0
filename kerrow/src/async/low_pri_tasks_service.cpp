/*
 * Feeds low-priority tasks to an io_context one per handler, so that other ready handlers get
 * their turn in between. post() puts a run_one() on the context when none is on its way, and
 * run_one() posts its own successor while tasks remain. flush() drains the queue on the calling
 * thread instead, and shutdown() drops what is left.
 */
#include "kerrow/async/low_pri_tasks_service.hpp"

#include <boost/asio/post.hpp>
#include <exception>

#include "kerrow/log/logger.hpp"

namespace kerrow {

boost::asio::execution_context::id low_pri_tasks_service::id;

low_pri_tasks_service::low_pri_tasks_service(boost::asio::io_context& context)
    : boost::asio::execution_context::service(context), context_(context) {}

low_pri_tasks_service::~low_pri_tasks_service() = default;

void low_pri_tasks_service::post(task_type task) {
    if (!task) return;
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        if (shut_down_) return;
        tasks_.push_back(std::move(task));
        // Three posts before the first turn runs queue three tasks but only one handler.
        if (!scheduled_) scheduled_ = schedule = true;
    }
    if (schedule) boost::asio::post(context_, [this] { run_one(); });
}

bool low_pri_tasks_service::take(task_type& task) {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
    return true;
}

void low_pri_tasks_service::run_one() {
    task_type task;
    bool more;
    {
        std::lock_guard lock(mutex_);
        // flush() may have emptied the queue since this turn was posted.
        if (tasks_.empty()) {
            scheduled_ = false;
            return;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
        more = !tasks_.empty();
        // Cleared under the lock that saw the queue empty, so a post() made while the task runs
        // schedules a new turn.
        if (!more) scheduled_ = false;
    }
    // The next turn goes behind what is ready now, before this task runs, so
    // that a failing task cannot stall the rest.
    if (more) boost::asio::post(context_, [this] { run_one(); });
    run(task, false);
}

void low_pri_tasks_service::flush(bool flag) {
    task_type task;
    while (take(task)) {
        run(task, flag);
        task = nullptr;
    }
}

std::size_t low_pri_tasks_service::size() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

void low_pri_tasks_service::run(task_type const& task, bool flag) {
    auto log = [](char const* what) {
        auto logger = get_logger_context();
        if (logger->should_log(20)) logger->stream(20) << "Exception in low-priority task: " << what << "\n";
    };
    try {
        task(flag);
    } catch (std::exception const& e) {
        log(e.what());
    } catch (...) {
        log("unknown exception");
    }
}

void low_pri_tasks_service::shutdown() {
    // Destroyed after the lock is released, since a task's captures may call back into this
    // service as they go.
    std::deque<task_type> dropped;
    {
        std::lock_guard lock(mutex_);
        shut_down_ = true;
        dropped.swap(tasks_);
    }
}

} // namespace kerrow
