#pragma once

// A deadline for a test whose fault is a walk that never ends: while the
// guard lives, a thread of its own waits; when the scope is not left within
// `limit` of wall-clock time, it writes "HANG: WHAT did not end within N s"
// to the process's standard error (descriptor 2, past any capture) and
// ends the test program with exit code 1, so a hang fails the suite at
// once instead of holding it. Nothing is measured: the limit is far above
// what the work takes.
//
//   hang_guard const guard("the flatten of a cycle");
//   EXPECT_THROW(flatten(), std::runtime_error);

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tollary::schedule::testing {

class hang_guard {
public:
    explicit hang_guard(std::string what, std::chrono::seconds limit = std::chrono::seconds(120));
    ~hang_guard();
    hang_guard(hang_guard const&) = delete;
    hang_guard& operator=(hang_guard const&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable left_;
    bool done_ = false;
    std::thread watcher_;
};

} // namespace tollary::schedule::testing
