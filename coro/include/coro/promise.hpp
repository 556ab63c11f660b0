#pragma once

// Thread-safe one-shot promises whose results are awaited inside stackful
// coroutines. A producer stores a value or an exception from any thread; a
// waiting coroutine is resumed through its own executor, never inside the
// store.

#include "coro/yield.hpp"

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

// The result slot, shared by a promise's state and its futures, so that a
// stored result outlives its producer.
template <class T>
struct _field_container {
    bool ready = false;
    std::optional<T> value;
    std::exception_ptr error;
};

template <>
struct _field_container<void> {
    bool ready = false;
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
            store(*result);
            ready.swap(callbacks);
        }
        for (auto& cb : ready)
            cb();
    }
};

namespace detail {

// Waits until the state is ready or gone, then reads the slot: the error
// first, then the value (copied, or moved out when `take`).
template <class T>
T await_result(std::shared_ptr<_field_container<T>> const& result, std::weak_ptr<promise_data<T>> const& state,
               yield_context const& yield, bool take) {
    suspend_with(yield, [&](auto completion) {
        promise_data<T>::on_ready(state, [completion = std::move(completion)]() mutable {
            resume(std::move(completion));
        });
    });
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
