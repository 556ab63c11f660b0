#pragma once

// Unbounded first-in first-out queue between producers and stackful
// coroutines of one event loop. Every operation runs on the queue's own
// strand. The queue lives while its producer handle does: when the last copy
// of that handle goes, coroutines waiting in pop() are discarded (destroyed
// with their stacks unwound) instead of being resumed.
//
// Two ends a holder may choose earlier: close() discards like the last
// producer going (queued elements and waiting pops are dropped, pushes are
// dropped from then on); shut_down() lets the consumers finish: queued
// elements are still popped, and once the queue is empty every waiting and
// every later pop raises boost::system::system_error with
// boost::asio::error::operation_aborted (an aborted wait).

#include "coro/yield.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace coro {

template <class T>
class async_queue : public std::enable_shared_from_this<async_queue<T>> {
    class owner;

public:
    // Pushes elements; copies share one ownership of the queue.
    class producer {
    public:
        // Never blocks: the element is posted to the queue's strand.
        void push(T element) const {
            auto queue = owner_->queue;
            boost::asio::post(queue->strand_, [queue, element = std::move(element)]() mutable {
                queue->deliver(std::move(element));
            });
        }

    private:
        friend class async_queue;
        explicit producer(std::shared_ptr<owner> o) : owner_(std::move(o)) {}
        std::shared_ptr<owner> owner_;
    };

    // Create it shared: std::make_shared<async_queue<T>>(io).
    explicit async_queue(boost::asio::io_context& io) : strand_(boost::asio::make_strand(io)) {}

    // The producer handle; every call shares the one ownership.
    producer get_producer() {
        auto o = owner_.lock();
        if (!o) {
            o = std::make_shared<owner>(this->shared_from_this());
            owner_ = o;
        }
        return producer(std::move(o));
    }

    // From a coroutine: the next element in push order, waiting until there
    // is one. A closed queue, or one without producer, never resumes; after
    // shut_down() an empty queue raises the aborted wait (with yield[ec]:
    // sets ec and returns a default element).
    T pop(yield_context const& yield) {
        std::optional<T> slot;
        detail::suspend_with_error(yield, [&](auto completion) {
            boost::asio::dispatch(strand_, [queue = this->shared_from_this(), slot = &slot,
                                            completion = std::move(completion)]() mutable {
                queue->wait(slot, std::move(completion));
            });
        });
        if (!slot) return T();
        return std::move(*slot);
    }

    // Posted to the strand: drops what is queued and the waiting pops (their
    // coroutines are destroyed unresumed), and every later push and pop.
    void close() { boost::asio::post(strand_, discard_op{this->shared_from_this()}); }

    // Posted to the strand: later pushes are dropped; what is queued is still
    // handed out, then waiting and later pops raise the aborted wait.
    void shut_down() { boost::asio::post(strand_, end_op{this->shared_from_this()}); }

private:
    struct waiter {
        std::optional<T>* slot;
        std::function<void(boost::system::error_code)> resume;
    };

    // Held by the producer handles; its end discards the waiting consumers.
    class owner {
    public:
        explicit owner(std::shared_ptr<async_queue> q) : queue(std::move(q)) {}
        ~owner() {
            boost::asio::dispatch(queue->strand_, discard_op{queue});
        }
        std::shared_ptr<async_queue> queue;
    };

    // Discards even when the loop is torn down before the operation runs.
    struct discard_op {
        std::shared_ptr<async_queue> queue;
        discard_op(std::shared_ptr<async_queue> q) : queue(std::move(q)) {}
        discard_op(discard_op&&) noexcept = default;
        discard_op(discard_op const&) = delete;
        ~discard_op() { run(); }
        void operator()() { run(); }
        void run() {
            if (auto q = std::exchange(queue, nullptr))
                q->discard();
        }
    };

    // Ends the input; when the loop is torn down before it runs, nothing can
    // run any more and the waiting consumers are discarded instead.
    struct end_op {
        std::shared_ptr<async_queue> queue;
        end_op(std::shared_ptr<async_queue> q) : queue(std::move(q)) {}
        end_op(end_op&&) noexcept = default;
        end_op(end_op const&) = delete;
        ~end_op() {
            if (auto q = std::exchange(queue, nullptr)) q->discard();
        }
        void operator()() {
            if (auto q = std::exchange(queue, nullptr)) q->end_of_input();
        }
    };

    template <class Completion>
    void wait(std::optional<T>* slot, Completion completion) {
        if (dead_)
            return; // the completion goes unrun: the coroutine is discarded
        if (!items_.empty()) {
            slot->emplace(std::move(items_.front()));
            items_.pop_front();
            detail::resume(std::move(completion), boost::system::error_code());
            return;
        }
        if (ended_) {
            detail::resume(std::move(completion), boost::system::error_code(boost::asio::error::operation_aborted));
            return;
        }
        waiters_.push_back(waiter{slot, [completion = std::move(completion)](boost::system::error_code ec) mutable {
                                      detail::resume(std::move(completion), ec);
                                  }});
    }

    void deliver(T element) {
        if (dead_ || ended_)
            return;
        if (waiters_.empty()) {
            items_.push_back(std::move(element));
            return;
        }
        auto next = std::move(waiters_.front());
        waiters_.pop_front();
        next.slot->emplace(std::move(element));
        next.resume(boost::system::error_code());
    }

    void discard() {
        dead_ = true;
        auto gone = std::move(waiters_);
        waiters_.clear();
        items_.clear();
    }

    // Waiters exist only while the queue is empty: each hears the abort.
    void end_of_input() {
        if (dead_ || ended_)
            return;
        ended_ = true;
        auto aborted = std::move(waiters_);
        waiters_.clear();
        for (auto& w : aborted)
            w.resume(boost::system::error_code(boost::asio::error::operation_aborted));
    }

    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    std::deque<T> items_;
    std::deque<waiter> waiters_;
    std::weak_ptr<owner> owner_;
    bool dead_ = false;
    bool ended_ = false;
};

} // namespace coro
