#include "sequencer/queue_status.hpp"

#include <iostream>
#include <sstream>

namespace tollary::schedule {

queue_status_loop_logger::queue_status_loop_logger(std::shared_ptr<queues_info> info, std::ostream* out,
                                                   std::int64_t interval_ms)
    : looping_function_with_sleep(interval_ms), info_(std::move(info)), out_(out ? out : &std::clog) {}

void queue_status_loop_logger::iterate() {
    // One write per line, so lines of other threads do not cut into it.
    std::ostringstream line;
    line << "---- queue status: " << info_->pre.load() << "/" << info_->run.load() << "/" << info_->post.load()
         << " ----\n";
    *out_ << line.str() << std::flush;
}

} // namespace tollary::schedule
