#pragma once

// Thread-safe one-shot promises whose results are awaited inside stackful
// coroutines. A producer stores a value or an exception from any thread; a
// waiting coroutine is resumed through its own executor, never inside the
// store.

#include "coro/yield.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace coro {

// No result will ever come: the producer went away without storing one.
class no_result_exception : public std::exception {
public:
    char const* what() const noexcept override { return "failed to complete"; }
};

namespace detail {

// The store batch that stores on this thread belong to now (0: none), and
// the one whose store resumed the coroutine step running on this thread.
inline std::uint64_t& current_store_batch() noexcept {
    thread_local std::uint64_t batch = 0;
    return batch;
}
inline std::uint64_t& resumed_batch() noexcept {
    thread_local std::uint64_t batch = 0;
    return batch;
}

} // namespace detail

// While it lives, the stores made on this thread form one batch: a
// coroutine step resumed by one of them passes through its executor once
// for them all. Once resumed, the coroutine takes every other result of the
// same batch without suspending again (a read that brings a hundred answers
// costs one step, not a hundred). A result stored outside a batch still
// passes through the executor on its own.
class store_batch {
public:
    store_batch() noexcept : outer_(detail::current_store_batch()) {
        static std::atomic<std::uint64_t> last{0};
        detail::current_store_batch() = last.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    ~store_batch() { detail::current_store_batch() = outer_; }
    store_batch(store_batch const&) = delete;
    store_batch& operator=(store_batch const&) = delete;

private:
    std::uint64_t outer_;
};

// The result slot, shared by a promise's state and its futures, so that a
// stored result outlives its producer. `batch`: the store batch of the last
// store (0: none).
template <class T>
struct _field_container {
    bool ready = false;
    std::atomic<std::uint64_t> batch{0};
    std::optional<T> value;
    std::exception_ptr error;
};

template <>
struct _field_container<void> {
    bool ready = false;
    std::atomic<std::uint64_t> batch{0};
    std::exception_ptr error;
};

// Shared state of one promise: the waiting callbacks and the result slot.
template <class T>
class promise_data {
public:
    using callback = std::function<void()>;
    using result_type = _field_container<T>;

    promise_data() : result(std::make_shared<result_type>()) {}
    promise_data(promise_data const&) = delete;
    promise_data& operator=(promise_data const&) = delete;

    // Wakes every waiter; with nothing stored they find no result. A throwing
    // callback cannot leave a destructor, so it is skipped and the others
    // still run: no waiter is left suspended for ever.
    ~promise_data() {
        std::vector<callback> waiting;
        {
            std::lock_guard<std::mutex> lock(mutex);
            waiting.swap(callbacks);
        }
        for (auto& cb : waiting) {
            try {
                cb();
            } catch (...) {
            }
        }
    }

    // A later store replaces the earlier one and wakes only the callbacks
    // registered since, so no callback runs twice.
    template <class U = T>
        requires(!std::is_void_v<U>)
    void set_value(std::type_identity_t<U> value) {
        settle([&](result_type& slot) {
            slot.value.reset();
            slot.value.emplace(std::move(value));
        });
    }

    template <class U = T>
        requires std::is_void_v<U>
    void set_value() {
        settle([](result_type&) {});
    }

    void set_exception(std::exception_ptr error) {
        settle([&](result_type& slot) { slot.error = std::move(error); });
    }

    // Runs `cb` at once (under the state's lock) when the result is there,
    // else keeps it for the store.
    void on_ready(callback cb) {
        std::lock_guard<std::mutex> lock(mutex);
        if (result->ready)
            cb();
        else
            callbacks.push_back(std::move(cb));
    }

    // The same through a weak reference; a state that is gone runs `cb` at once.
    static void on_ready(std::weak_ptr<promise_data> const& state, callback cb) {
        if (auto held = state.lock())
            held->on_ready(std::move(cb));
        else
            cb();
    }

    std::vector<callback> callbacks;
    std::mutex mutex;
    std::shared_ptr<result_type> result;

private:
    template <class Store>
    void settle(Store&& store) {
        std::vector<callback> ready;
        {
            std::lock_guard<std::mutex> lock(mutex);
            result->ready = true;
            result->batch.store(detail::current_store_batch(), std::memory_order_relaxed);
            store(*result);
            ready.swap(callbacks);
        }
        for (auto& cb : ready)
            cb();
    }
};

namespace detail {

// Resumes a completion through its own executor; the step it becomes
// belongs to store batch `batch` (0: none).
template <class Completion>
void resume_in_batch(Completion&& completion, std::uint64_t batch) {
    if (batch == 0) {
        resume(std::forward<Completion>(completion));
        return;
    }
    auto executor = boost::asio::get_associated_executor(completion);
    boost::asio::dispatch(executor, [c = std::forward<Completion>(completion), batch]() mutable {
        struct mark {
            std::uint64_t outer = std::exchange(resumed_batch(), 0);
            ~mark() { resumed_batch() = outer; }
        } const restore;
        resumed_batch() = batch;
        std::move(c)();
    });
}

// True when the slot holds a result of the batch whose store resumed the
// step running here: that step passed through the executor for it already.
template <class T>
bool stored_in_resumed_batch(std::shared_ptr<_field_container<T>> const& result,
                             std::weak_ptr<promise_data<T>> const& state) {
    std::uint64_t const batch = resumed_batch();
    if (batch == 0 || !result)
        return false;
    auto held = state.lock();
    std::unique_lock<std::mutex> lock;
    if (held)
        lock = std::unique_lock<std::mutex>(held->mutex);
    return result->ready && result->batch.load(std::memory_order_relaxed) == batch;
}

// Waits until the state is ready or gone, then reads the slot: the error
// first, then the value (copied, or moved out when `take`). A result of
// the batch that resumed the running step is read without suspending.
template <class T>
T await_result(std::shared_ptr<_field_container<T>> const& result, std::weak_ptr<promise_data<T>> const& state,
               yield_context const& yield, bool take) {
    if (!stored_in_resumed_batch(result, state)) {
        suspend_with(yield, [&](auto completion) {
            promise_data<T>::on_ready(state, [completion = std::move(completion), slot = result.get()]() mutable {
                // Nothing stored (a state gone unsettled): outside any batch.
                resume_in_batch(std::move(completion), slot ? slot->batch.load(std::memory_order_relaxed) : 0);
            });
        });
    }
    if (!result)
        throw no_result_exception();
    auto held = state.lock();
    std::unique_lock<std::mutex> lock;
    if (held)
        lock = std::unique_lock<std::mutex>(held->mutex);
    if (!result->ready)
        throw no_result_exception();
    if (result->error)
        std::rethrow_exception(result->error);
    if constexpr (!std::is_void_v<T>) {
        if (take)
            return std::move(*result->value);
        return *result->value;
    }
}

} // namespace detail

// Consumer handle: the result slot and a weak reference to the producer's
// state, which it never keeps alive.
template <class T>
class future {
public:
    // A future without a result slot: get() throws no_result_exception.
    future() = default;
    future(std::shared_ptr<_field_container<T>> result, std::weak_ptr<promise_data<T>> state)
        : result_(std::move(result)), state_(std::move(state)) {}

    // From inside a coroutine only: suspends until the result is there or will
    // never come, then returns a copy of the value or rethrows the exception.
    T get(yield_context const& yield) const { return detail::await_result<T>(result_, state_, yield, false); }

    // Like get(), but moves the value out of the slot; for a single consumer.
    T take(yield_context const& yield) { return detail::await_result<T>(result_, state_, yield, true); }

private:
    std::shared_ptr<_field_container<T>> result_;
    std::weak_ptr<promise_data<T>> state_;
};

// Producer handle; copies share one state, which lives as long as a handle.
template <class T>
class promise {
public:
    promise() : state_(std::make_shared<promise_data<T>>()) {}

    template <class U = T>
        requires(!std::is_void_v<U>)
    void set_value(std::type_identity_t<U> value) const {
        state_->set_value(std::move(value));
    }

    template <class U = T>
        requires std::is_void_v<U>
    void set_value() const {
        state_->set_value();
    }

    void set_exception(std::exception_ptr error) const { state_->set_exception(std::move(error)); }

    future<T> get_future() const { return future<T>(state_->result, state_); }

    // Awaits this promise's own result from inside a coroutine and moves the
    // value out. The handle keeps the state alive meanwhile.
    T get(yield_context const& yield) const { return get_future().take(yield); }

    std::shared_ptr<promise_data<T>> const& data() const { return state_; }

private:
    std::shared_ptr<promise_data<T>> state_;
};

} // namespace coro
