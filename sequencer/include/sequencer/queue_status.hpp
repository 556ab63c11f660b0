#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>

#include "kerrow/async/thread_loop.hpp"

namespace tollary::schedule {

// The sizes of the pre, run and post queues as the run loop last saw them;
// written on the engine thread, read by the queue-status thread.
struct queues_info {
    std::atomic<std::uint64_t> pre{0};
    std::atomic<std::uint64_t> run{0};
    std::atomic<std::uint64_t> post{0};

    void store(std::uint64_t pre_size, std::uint64_t run_size, std::uint64_t post_size) noexcept {
        pre.exchange(pre_size);
        run.exchange(run_size);
        post.exchange(post_size);
    }
};

// Writes "---- queue status: pre/run/post ----" every minute, the first
// line when the thread starts.
class queue_status_loop_logger : public kerrow::thread::looping_function_with_sleep {
public:
    // Writes to std::clog unless told otherwise.
    explicit queue_status_loop_logger(std::shared_ptr<queues_info> info, std::ostream* out = nullptr,
                                      std::int64_t interval_ms = 60000);
    void iterate() override;

private:
    std::shared_ptr<queues_info> info_;
    std::ostream* out_;
};

} // namespace tollary::schedule
