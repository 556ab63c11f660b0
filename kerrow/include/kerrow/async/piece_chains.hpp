#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace kerrow {

// The chains of pieces under way on one event loop (work that posts its
// next piece behind the ready I/O): a client whose request comes while
// several run waits behind a piece of each, so each piece is that much
// shorter. A chain is counted from its first piece to its last.
class piece_chains : public boost::asio::execution_context::service {
public:
    static inline boost::asio::execution_context::id id;

    explicit piece_chains(boost::asio::io_context& io) : service(io), loop_(std::make_shared<loop>(io)) {}

    // What the chains of one loop share, held by each of them: it outlives
    // the io_context for a chain that does (its resume kept elsewhere).
    class loop {
    public:
        explicit loop(boost::asio::io_context& io) noexcept : io_(&io) {}

        int running() const noexcept { return running_.load(std::memory_order_relaxed); }

        // A piece of `piece` divided among the chains under way (the
        // caller's among them), never less than a quarter of it: the
        // loop's round of them all stays about one piece long.
        template <class Duration> Duration share(Duration piece) const noexcept {
            int const n = std::clamp(running(), 1, 4);
            return piece / n;
        }

        // Posts `handler` to the loop, from any thread; false, nothing
        // posted, from the moment the io_context begins to be destroyed
        // (its services shut down). What asio's post throws comes through.
        template <class Handler> bool post(Handler&& handler) {
            std::lock_guard const lock(mutex_);
            if (!io_) return false;
            boost::asio::post(*io_, std::forward<Handler>(handler));
            return true;
        }

        // The io_context's destructor has begun, or is over.
        bool gone() const {
            std::lock_guard const lock(mutex_);
            return io_ == nullptr;
        }

    private:
        friend class piece_chains;
        mutable std::mutex mutex_;
        boost::asio::io_context* io_;
        std::atomic<int> running_{0};
    };

    // Counts one chain while it lives.
    class member {
    public:
        member() = default;
        explicit member(piece_chains& chains) noexcept : member(chains.loop_) {}
        explicit member(std::shared_ptr<loop> l) noexcept : loop_(std::move(l)) {
            if (loop_) ++loop_->running_;
        }
        member(member&& other) noexcept : loop_(std::move(other.loop_)) {}
        member& operator=(member&& other) noexcept {
            if (this != &other) {
                leave();
                loop_ = std::move(other.loop_);
            }
            return *this;
        }
        member(member const&) = delete;
        member& operator=(member const&) = delete;
        ~member() { leave(); }
        explicit operator bool() const noexcept { return loop_ != nullptr; }

    private:
        void leave() noexcept {
            if (loop_) --loop_->running_;
            loop_.reset();
        }
        std::shared_ptr<loop> loop_;
    };

    static piece_chains& of(boost::asio::io_context& io) { return boost::asio::use_service<piece_chains>(io); }

    std::shared_ptr<loop> const& shared() const noexcept { return loop_; }
    int running() const noexcept { return loop_->running(); }

    // See loop::share.
    template <class Duration> Duration share(Duration piece) const noexcept { return loop_->share(piece); }

private:
    // As the io_context's destruction begins, before asio destroys the
    // handlers still queued: those (and any chain let go of later) find
    // the loop gone.
    void shutdown() override {
        std::lock_guard const lock(loop_->mutex_);
        loop_->io_ = nullptr;
    }

    std::shared_ptr<loop> loop_;
};

} // namespace kerrow
