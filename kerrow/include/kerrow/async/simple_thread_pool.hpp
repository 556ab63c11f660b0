#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"

namespace boost::asio {
class io_context;
}

namespace kerrow {

// A fixed set of threads for blocking work (running processes, database
// queries). Tasks start in the order posted, several at once; they are not
// serialized. Results that touch shared state go back through a
// task_serializer. Exceptions from tasks are logged (level 20) and the
// thread goes on.
class simple_thread_pool {
public:
    // Threads are named "<name> <n>" (cut to 15 bytes).
    explicit simple_thread_pool(std::size_t threads, std::string name = "pool", logger_ptr logger = get_logger_context());
    // Lets running tasks finish, drops the queued ones and joins the threads.
    ~simple_thread_pool();
    simple_thread_pool(simple_thread_pool const&) = delete;
    simple_thread_pool& operator=(simple_thread_pool const&) = delete;

    void post(task_function task, std::string const& name = std::string());
    std::size_t size() const;
    // The context the threads run, for asio work of blocking tasks.
    boost::asio::io_context& get_io_service() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

} // namespace kerrow
