#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace kerrow {
class asyncore;
}

// The worker of one exec handler: starts programs on the engine's thread
// pool and writes the outcome of each start to the handler entry's
// `status`, on the engine side and in the order the starts finish. Every
// asynchronous step holds it weakly, so once the handler is gone a pending
// start starts nothing and writes nothing.
class exec_impl : public std::enable_shared_from_this<exec_impl> {
public:
    // Writes `config` "dynamic" and `status` "good:" on the entry.
    exec_impl(tollary::schedule::sequencer const& engine, tollary::trevo::node entry);

    // Hands the start of the program to the thread pool and returns
    // (engine thread). The command line is what the logs and the status
    // show; the arguments are what the program gets.
    void start(std::string const& command_line, std::vector<std::string> arguments);

    // Pool thread: starts the program; false when the worker is gone or the
    // program could not be started (logged at level 95).
    static bool spawn_command(std::weak_ptr<exec_impl> const& worker, std::string const& command_line,
                              std::vector<std::string> const& arguments);
    // Event loop's thread: queues the status task on the I/O task serializer.
    static void command_done(std::weak_ptr<exec_impl> const& worker, std::string const& command_line, bool success);
    // Engine side.
    static void set_success_status(std::weak_ptr<exec_impl> const& worker);
    static void set_error_status(std::weak_ptr<exec_impl> const& worker, std::string const& command_line);

private:
    void log(int level, std::string const& text) const;

    // Weak: the engine caches the handler that owns this worker.
    tollary::schedule::weak_sequencer engine_;
    std::weak_ptr<kerrow::asyncore> loop_;
    tollary::trevo::node entry_;
    kerrow::logger_ptr logger_;
};
