#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "trevo/node.hpp"

namespace tollary::gateway::qormos {

// Lets go of removed playlists on a thread of its own, in the order given:
// freeing one of thousands of items takes milliseconds that the next
// message would otherwise wait for. A playlist is freed there when the
// handle given was its last one; the freeing takes no document lock (as
// the engine frees what its tasks held last).
class releaser {
public:
    releaser();
    // What is still queued is let go first.
    ~releaser();
    releaser(releaser const&) = delete;
    releaser& operator=(releaser const&) = delete;

    void let_go(trevo::node n);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<trevo::node> queue_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace tollary::gateway::qormos
