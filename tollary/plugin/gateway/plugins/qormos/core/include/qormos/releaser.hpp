#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/piecewise_release.hpp"

namespace tollary::gateway::qormos {

// Lets go of removed playlists on a thread of its own, in the order given:
// freeing one of thousands of items takes milliseconds that the next
// message would otherwise wait for. A playlist is taken apart there under
// the document's lock, in turns of `lock_slice` (the engine's tasks and
// items may still hold nodes of it and read them under that lock): a node
// somebody else holds is taken out whole and freed by its last holder.
class releaser {
public:
    explicit releaser(trevo::document doc);
    // What is still queued is let go first (here, under this thread's lock,
    // when this thread holds a document lock: the releaser's thread would
    // wait for it; by the next thread that takes the lock, where this one
    // cannot have it).
    ~releaser();
    releaser(releaser const&) = delete;
    releaser& operator=(releaser const&) = delete;

    void let_go(trevo::node n);

private:
    void run();
    // The rest of one playlist in turns of the lock; throws
    // trevo::lock_wait_abandoned when the joiner gave up the thread's waits.
    void release(trevo::treeutil::piecewise_release& pieces);

    trevo::document doc_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<trevo::treeutil::piecewise_release> queue_;
    bool stop_ = false;
    std::atomic<bool> give_up_lock_waits_{false};
    std::thread thread_;
};

} // namespace tollary::gateway::qormos
