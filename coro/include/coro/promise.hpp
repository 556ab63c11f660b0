#pragma once

// Thread-safe one-shot promises whose results are awaited inside stackful
// coroutines. A producer stores a value or an exception from any thread; a
// waiting coroutine is resumed through its own executor, never inside the
// store.

#include "coro/yield.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <sanitizer/asan_interface.h>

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
// store (0: none). `mutex` guards the slot and the state's callbacks: a
// future reads the slot under it without reaching for the state.
// `closed`: the state has ended, so nothing stores into the slot any more
// and a read that copies needs no lock.
template <class T>
struct _field_container {
    bool ready = false;
    std::atomic<std::uint64_t> batch{0};
    std::atomic<bool> closed{false};
    std::optional<T> value;
    std::exception_ptr error;
    std::mutex mutex;
};

template <>
struct _field_container<void> {
    bool ready = false;
    std::atomic<std::uint64_t> batch{0};
    std::atomic<bool> closed{false};
    std::exception_ptr error;
    std::mutex mutex;
};

namespace detail {

// One allocation for a state and its result slot, each under a control
// block of its own: [count | slot part | state part]. Each control block
// gives its part back when its counts reach zero; the allocation goes with
// the last part. `Room`s are what a part may take (the control block with
// its object in it); `memory` is read by allocate() only, while the two
// parts are being made.
struct twin_memory {
    unsigned char* chunk = nullptr;
};

inline constexpr std::size_t twin_align = alignof(std::max_align_t);

constexpr std::size_t twin_round(std::size_t n) noexcept { return (n + twin_align - 1) / twin_align * twin_align; }

// Chunks of one size that this thread gave back, taken again by its next
// promises: with a hundred promises in flight, malloc otherwise takes its
// slower paths for every one. Bounded; what does not fit goes back to the
// heap, and so does everything once the thread ends. AddressSanitizer
// builds poison a chunk while it waits here, so a use after its end is
// still reported.
template <std::size_t Size>
class chunk_cache {
public:
    static void* take() {
        auto& s = slots();
        if (s.count != 0) {
            void* chunk = s.items[--s.count];
            ASAN_UNPOISON_MEMORY_REGION(chunk, Size);
            return chunk;
        }
        return ::operator new(Size);
    }

    static void give(void* chunk) noexcept {
        auto& s = slots();
        if (s.count != capacity && (s.registered ? !s.closed : open(s))) {
            ASAN_POISON_MEMORY_REGION(chunk, Size);
            s.items[s.count++] = chunk;
            return;
        }
        ::operator delete(chunk);
    }

private:
    static constexpr std::size_t capacity = 128;
    // Trivially destructible, so reaching it costs no guard; `closer` empties
    // it when the thread ends.
    struct cached {
        void* items[capacity];
        std::size_t count;
        bool registered;
        bool closed;
    };
    struct closer {
        closer() = default;
        closer(closer const&) = delete;
        closer& operator=(closer const&) = delete;
        ~closer() {
            auto& s = slots();
            while (s.count != 0) {
                void* chunk = s.items[--s.count];
                ASAN_UNPOISON_MEMORY_REGION(chunk, Size);
                ::operator delete(chunk);
            }
            s.closed = true;
        }
    };
    static cached& slots() noexcept {
        thread_local cached s{};
        return s;
    }
    // Once per thread: arranges for the cache to be emptied at its end.
    static bool open(cached& s) noexcept {
        thread_local closer c;
        (void)c;
        s.registered = true;
        return true;
    }
};

template <class U, bool StatePart, std::size_t SlotRoom, std::size_t StateRoom>
class twin_allocator {
public:
    using value_type = U;
    template <class V>
    struct rebind {
        using other = twin_allocator<V, StatePart, SlotRoom, StateRoom>;
    };

    explicit twin_allocator(twin_memory* memory) noexcept : memory_(memory) {}
    template <class V>
    twin_allocator(twin_allocator<V, StatePart, SlotRoom, StateRoom> const& other) noexcept
        : memory_(other.memory()) {}

    U* allocate(std::size_t n) {
        static_assert(alignof(U) <= twin_align, "a part is aligned like any allocation");
        static_assert(sizeof(U) <= (StatePart ? StateRoom : SlotRoom), "a control block takes more room");
        if (n != 1)
            throw std::bad_alloc();
        if (!memory_->chunk) {
            memory_->chunk = static_cast<unsigned char*>(cache::take());
            ::new (memory_->chunk) std::atomic<int>(1);
        } else {
            count(memory_->chunk).fetch_add(1, std::memory_order_relaxed);
        }
        return reinterpret_cast<U*>(memory_->chunk + offset);
    }

    void deallocate(U* p, std::size_t) noexcept {
        unsigned char* chunk = reinterpret_cast<unsigned char*>(p) - offset;
        if (count(chunk).fetch_sub(1, std::memory_order_acq_rel) == 1)
            cache::give(chunk);
    }

    twin_memory* memory() const noexcept { return memory_; }

    template <class V>
    bool operator==(twin_allocator<V, StatePart, SlotRoom, StateRoom> const& other) const noexcept {
        return memory_ == other.memory();
    }

private:
    static constexpr std::size_t slot_offset = twin_round(sizeof(std::atomic<int>));
    static constexpr std::size_t state_offset = slot_offset + twin_round(SlotRoom);
    static constexpr std::size_t offset = StatePart ? state_offset : slot_offset;
    using cache = chunk_cache<state_offset + StateRoom>;
    static std::atomic<int>& count(unsigned char* chunk) noexcept {
        return *std::launder(reinterpret_cast<std::atomic<int>*>(chunk));
    }

    twin_memory* memory_;
};

} // namespace detail

// Shared state of one promise: the waiting callbacks and the result slot.
template <class T>
class promise_data {
public:
    using callback = std::function<void()>;
    using result_type = _field_container<T>;

    promise_data() : promise_data(std::make_shared<result_type>()) {}
    explicit promise_data(std::shared_ptr<result_type> slot) : mutex(slot->mutex), result(std::move(slot)) {}
    promise_data(promise_data const&) = delete;
    promise_data& operator=(promise_data const&) = delete;

    // A state and its slot from one allocation (the constructor takes two).
    static std::shared_ptr<promise_data> make() {
        constexpr std::size_t slack = 4 * sizeof(void*); // a control block's own fields
        constexpr std::size_t slot_room = sizeof(result_type) + slack;
        constexpr std::size_t state_room = sizeof(promise_data) + slack;
        detail::twin_memory memory;
        auto slot = std::allocate_shared<result_type>(
            detail::twin_allocator<result_type, false, slot_room, state_room>(&memory));
        return std::allocate_shared<promise_data>(
            detail::twin_allocator<promise_data, true, slot_room, state_room>(&memory), std::move(slot));
    }

    // Wakes every waiter; with nothing stored they find no result. A throwing
    // callback cannot leave a destructor, so it is skipped and the others
    // still run: no waiter is left suspended for ever. No lock: with the
    // last owner gone, nothing else reaches the callbacks.
    ~promise_data() {
        // Every store happened before this end (the last owner let go).
        if (result)
            result->closed.store(true, std::memory_order_release);
        std::vector<callback> waiting;
        waiting.swap(callbacks);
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
        store_value(std::move(value));
    }

    // The same, moving from `value`.
    template <class U = T>
        requires(!std::is_void_v<U>)
    void store_value(std::type_identity_t<U>&& value) {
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
    std::mutex& mutex; // the slot's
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

// Reads a settled slot under its lock: the error first, then the value
// (copied, or moved out when `take`).
template <class T>
T read_result(_field_container<T>& slot, bool take) {
    if (!slot.ready)
        throw no_result_exception();
    if (slot.error)
        std::rethrow_exception(slot.error);
    if constexpr (!std::is_void_v<T>) {
        if (take)
            return std::move(*slot.value);
        return *slot.value;
    }
}

// Waits until the state is ready or gone, then reads the slot. A result of
// the batch whose store resumed the running step is read at once: that
// step passed through the executor for it already. A copy out of a slot
// whose state has ended takes no lock (a move out still does: copies of
// the future may read meanwhile).
template <class T>
T await_result(std::shared_ptr<_field_container<T>> const& result, std::weak_ptr<promise_data<T>> const& state,
               yield_context const& yield, bool take) {
    auto const unlocked = [&] { return !take && result->closed.load(std::memory_order_acquire); };
    std::uint64_t const batch = resumed_batch();
    if (batch != 0 && result) {
        auto const of_batch = [&] { return result->ready && result->batch.load(std::memory_order_relaxed) == batch; };
        if (unlocked()) {
            if (of_batch())
                return read_result(*result, false);
        } else {
            std::unique_lock<std::mutex> lock(result->mutex);
            if (of_batch())
                return read_result(*result, take);
        }
    }
    suspend_with(yield, [&](auto completion) {
        promise_data<T>::on_ready(state, [completion = std::move(completion), slot = result.get()]() mutable {
            // Nothing stored (a state gone unsettled): outside any batch.
            resume_in_batch(std::move(completion), slot ? slot->batch.load(std::memory_order_relaxed) : 0);
        });
    });
    if (!result)
        throw no_result_exception();
    if (unlocked())
        return read_result(*result, false);
    std::unique_lock<std::mutex> lock(result->mutex);
    return read_result(*result, take);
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
    promise() : state_(promise_data<T>::make()) {}

    template <class U = T>
        requires(!std::is_void_v<U>)
    void set_value(std::type_identity_t<U> value) const {
        state_->store_value(std::move(value));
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
