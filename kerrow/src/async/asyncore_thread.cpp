/*
 * Runs an asyncore on a thread of its own, where a loop runner calls process() again and again
 * until it is stopped.
 */
#include "kerrow/async/asyncore_thread.hpp"

#include "kerrow/async/thread_loop.hpp"

namespace kerrow {

namespace {

class drive_loop : public thread::looping_function {
public:
    explicit drive_loop(std::shared_ptr<asyncore> core) : core_(std::move(core)) {}
    // Bounded so that the stop flag is seen even if a notify were lost.
    void iterate() override { core_->process(timedelta::milliseconds(500)); }
    void stop() override { core_->notify(); }

private:
    std::shared_ptr<asyncore> core_;
};

} // namespace

// The loop holds its own shared owner of the core, so a detached thread still has a live one.
asyncore_thread::asyncore_thread(std::string thread_name, logger_ptr logger, std::shared_ptr<clock> time_source)
    : shared_(std::make_shared<asyncore>(std::move(logger), std::move(time_source))), core_(*shared_),
      runner_(std::make_unique<thread::scoped_thread_loop_runner>(std::make_shared<drive_loop>(shared_),
                                                                  std::move(thread_name))) {}

// Ends the loop before the other members go.
asyncore_thread::~asyncore_thread() { runner_.reset(); }

} // namespace kerrow
