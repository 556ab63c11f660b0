#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>

namespace kerrow {

// The chains of pieces under way on one event loop (work that posts its
// next piece behind the ready I/O): a client whose request comes while
// several run waits behind a piece of each, so each piece is that much
// shorter. A chain is counted from its first piece to its last.
class piece_chains : public boost::asio::execution_context::service {
public:
    static inline boost::asio::execution_context::id id;

    explicit piece_chains(boost::asio::execution_context& context) : service(context) {}

    // Counts one chain while it lives.
    class member {
    public:
        member() = default;
        explicit member(piece_chains& chains) noexcept : chains_(&chains) { ++chains_->running_; }
        member(member&& other) noexcept : chains_(std::exchange(other.chains_, nullptr)) {}
        member& operator=(member&& other) noexcept {
            if (this != &other) {
                leave();
                chains_ = std::exchange(other.chains_, nullptr);
            }
            return *this;
        }
        member(member const&) = delete;
        member& operator=(member const&) = delete;
        ~member() { leave(); }
        explicit operator bool() const noexcept { return chains_ != nullptr; }

    private:
        void leave() noexcept {
            if (chains_) --chains_->running_;
            chains_ = nullptr;
        }
        piece_chains* chains_ = nullptr;
    };

    static piece_chains& of(boost::asio::io_context& io) { return boost::asio::use_service<piece_chains>(io); }

    int running() const noexcept { return running_.load(std::memory_order_relaxed); }

    // A piece of `piece` divided among the chains under way (the caller's
    // among them), never less than a quarter of it: the loop's round of
    // them all stays about one piece long.
    template <class Duration> Duration share(Duration piece) const noexcept {
        int const n = std::clamp(running(), 1, 4);
        return piece / n;
    }

private:
    void shutdown() override {}

    std::atomic<int> running_{0};
};

} // namespace kerrow
