/*
 * A fixed set of threads that all run one io_context, to which post() hands its tasks. The work
 * guard keeps run() from returning while there is nothing to do, so the threads wait for tasks
 * until the destructor stops the context. A task that throws is logged under its name and its
 * thread goes on.
 */
#include "kerrow/async/simple_thread_pool.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <thread>
#include <vector>

#include "kerrow/async/thread_name.hpp"

namespace kerrow {

struct simple_thread_pool::impl {
    impl(std::size_t n, logger_ptr l)
        : logger(l ? std::move(l) : get_logger_context()), context(static_cast<int>(n)),
          work(boost::asio::make_work_guard(context)) {}

    void log_failure(std::string const& name, char const* what) const {
        if (!logger->should_log(20)) return;
        logger->stream(20) << "Exception in pool task" << (name.empty() ? "" : " \"") << name
                           << (name.empty() ? "" : "\"") << ": " << what << "\n";
    }

    void thread_main(std::string const& thread_name) {
        thread::set_current_thread_name(thread_name);
        scoped_logger_context scope(logger);
        for (;;) {
            // post() catches what its tasks throw, so this is for handlers put on the context
            // another way, such as through get_io_service(). After an exception run() may be
            // called again without a restart.
            try {
                context.run();
                return; // stopped
            } catch (std::exception const& e) {
                log_failure(std::string(), e.what());
            } catch (...) {
                log_failure(std::string(), "unknown exception");
            }
        }
    }

    logger_ptr logger;
    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    std::vector<std::thread> threads;
};

simple_thread_pool::simple_thread_pool(std::size_t threads, std::string name, logger_ptr logger)
    : impl_(std::make_unique<impl>(threads == 0 ? 1 : threads, std::move(logger))) {
    // The same floor as in the initializer: with no thread, posted tasks would never run.
    if (threads == 0) threads = 1;
    for (std::size_t i = 0; i < threads; ++i)
        impl_->threads.emplace_back(
            [p = impl_.get(), n = name + " " + std::to_string(i + 1)] { p->thread_main(n); });
}

simple_thread_pool::~simple_thread_pool() {
    impl_->work.reset();
    // Each run() returns once its current handler is done, and tasks not yet started are dropped
    // unrun. The joins must come before impl_ goes, because threads and tasks use it through a raw
    // pointer.
    impl_->context.stop();
    for (auto& t : impl_->threads)
        if (t.joinable()) t.join();
}

void simple_thread_pool::post(task_function task, std::string const& name) {
    if (!task) {
        impl_->log_failure(name, "empty task dropped");
        return;
    }
    boost::asio::post(impl_->context, [p = impl_.get(), task = std::move(task), name] {
        try {
            task();
        } catch (std::exception const& e) {
            p->log_failure(name, e.what());
        } catch (...) {
            p->log_failure(name, "unknown exception");
        }
    });
}

std::size_t simple_thread_pool::size() const { return impl_->threads.size(); }

boost::asio::io_context& simple_thread_pool::get_io_service() const { return impl_->context; }

} // namespace kerrow
