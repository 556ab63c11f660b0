#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/execution_context.hpp>

namespace kerrow::detail {

// Runs socket sends that are too large for the event loop's thread: the
// kernel's work for a send on loopback (the peer's side of it included)
// took milliseconds of that thread for a few hundred kilobytes. One thread
// for the process, started at the first send, running them in the order
// given; each is a non-blocking send, so none waits for a peer.
void run_on_send_thread(std::function<void()> send) noexcept;

// Whether the event loop (an execution context) whose sockets the send
// thread writes to is still there. Its end waits for the send under way
// and turns the later ones away, so the send thread never touches a socket
// or posts to a loop that is being destroyed.
class send_thread_guard final : public boost::asio::execution_context::service {
public:
    struct state {
        // True while the loop is there; leave() must follow.
        bool enter();
        void leave();
        void end();

    private:
        std::mutex mutex_;
        std::condition_variable left_;
        int running_ = 0;
        bool gone_ = false;
    };

    static inline boost::asio::execution_context::id id;
    explicit send_thread_guard(boost::asio::execution_context& context) : service(context) {}
    // Held by each transport of the loop too, so that it outlives the
    // service.
    std::shared_ptr<state> const loop = std::make_shared<state>();

private:
    void shutdown() override { loop->end(); }
};

} // namespace kerrow::detail
