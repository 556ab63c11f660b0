#pragma once

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace kerrow {

// Low-priority tasks of an io_context (one service per context, found with
// boost::asio::use_service). A task is a function of one flag: true when the
// caller of flush() holds whatever lock the tasks would otherwise take.
//
// The context runs one task per turn, with the flag false, and queues the
// next turn behind the handlers that are ready by then, so low-priority
// work never holds up the rest of the loop. Tasks run one at a time, in
// the order posted. Exceptions from tasks are logged to the running
// thread's logger context. Tasks still queued at the context's shutdown are
// dropped without running.
class low_pri_tasks_service : public boost::asio::execution_context::service {
public:
    using task_type = std::function<void(bool)>;

    static boost::asio::execution_context::id id;

    explicit low_pri_tasks_service(boost::asio::io_context& context);
    ~low_pri_tasks_service() override;

    // From any thread; empty functions are ignored.
    void post(task_type task);
    // Runs every queued task now, on the calling thread, with `flag`,
    // including those that the tasks post meanwhile. Called on the thread
    // that drives the context, so that tasks stay one at a time.
    void flush(bool flag);
    std::size_t size() const;

private:
    void shutdown() override;
    void run_one();
    // Takes the first task; false when there is none.
    bool take(task_type& task);
    static void run(task_type const& task, bool flag);

    boost::asio::io_context& context_;
    mutable std::mutex mutex_;
    std::deque<task_type> tasks_;
    bool scheduled_ = false; // a turn is posted to the context
    bool shut_down_ = false;
};

} // namespace kerrow
