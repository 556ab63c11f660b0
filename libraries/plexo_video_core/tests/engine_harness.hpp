#pragma once

// A real engine connection to the fake engine, with coroutines run on a
// queue serializer that the test drives together with the I/O context.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "coro/spawn.hpp"
#include "coro/task_serializer_handler.hpp"
#include "kerrow/testing/test_log.hpp"
#include "plexo_engine/command_sender.hpp"
#include "plexo_engine/connection.hpp"
#include "support.hpp"

namespace plexo_test {

struct engine_harness {
    explicit engine_harness(std::string const& port, std::string const& host = "127.0.0.1")
        : connection(std::make_shared<tollary::plexo_engine::plexo_engine_connection_impl>(
              host, port, io, 5.0, 5.0, tollary::plexo_engine::make_default_timer_factory())) {
        connection->connect();
    }

    // Lets the coroutines still waiting for answers finish, so that their
    // stacks (which hold the connection) unwind.
    ~engine_harness() {
        for (int i = 0; i < 40; ++i) {
            io.restart();
            io.poll();
            serializer->run_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    tollary::plugin::plexo_util::command_sender sender() {
        return tollary::plugin::plexo_util::command_sender(connection, log.logger, alive);
    }

    // Runs the I/O context and the serializer until `done` holds (about
    // five seconds at most).
    bool run_until(std::function<bool()> const& done) {
        for (int i = 0; i < 1000; ++i) {
            io.restart();
            io.poll();
            serializer->run_all();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    boost::asio::io_context io;
    std::shared_ptr<queue_serializer> serializer = std::make_shared<queue_serializer>();
    coro::task_serializer_handler handler{serializer};
    kerrow::testing::test_log log;
    tollary::plugin::plexo_util::alive_flag alive = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<tollary::plexo_engine::plexo_engine_connection_impl> connection;
};

} // namespace plexo_test
