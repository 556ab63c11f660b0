#pragma once

// A move-only function wrapper that keeps a callable of up to `Capacity`
// bytes inside itself instead of on the heap (larger ones still go to the
// heap). For callbacks made once per request: a std::function keeps
// anything bigger than two pointers on the heap.

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace tollary::plexo_engine {

namespace detail {

// Callables that can be empty: a wrapper made from an empty one is empty too.
template <class F>
constexpr bool may_be_empty = std::is_pointer_v<F> || std::is_member_pointer_v<F>;
template <class Sig>
constexpr bool may_be_empty<std::function<Sig>> = true;

} // namespace detail

template <class Signature, std::size_t Capacity>
class inline_function;

template <class R, class... Args, std::size_t Capacity>
class inline_function<R(Args...), Capacity> {
    template <class F>
    static constexpr bool stored_inline = sizeof(F) <= Capacity && alignof(F) <= alignof(std::max_align_t) &&
                                          std::is_nothrow_move_constructible_v<F>;

public:
    inline_function() noexcept = default;
    inline_function(std::nullptr_t) noexcept {}

    // Empty when `f` is an empty std::function or a null pointer, as with
    // std::function.
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, inline_function> &&
                 std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
    inline_function(F&& f) {
        using D = std::decay_t<F>;
        if constexpr (detail::may_be_empty<D>) {
            if (!f)
                return;
        }
        if constexpr (stored_inline<D>) {
            ::new (static_cast<void*>(storage_)) D(std::forward<F>(f));
        } else {
            *reinterpret_cast<D**>(storage_) = new D(std::forward<F>(f));
        }
        ops_ = &ops_for<D>;
    }

    inline_function(inline_function&& other) noexcept { take(other); }
    inline_function& operator=(inline_function&& other) noexcept {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    inline_function& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    inline_function(inline_function const&) = delete;
    inline_function& operator=(inline_function const&) = delete;
    ~inline_function() { reset(); }

    explicit operator bool() const noexcept { return ops_ != nullptr; }

    // std::bad_function_call when empty.
    R operator()(Args... args) const {
        if (!ops_)
            throw std::bad_function_call();
        return ops_->invoke(const_cast<unsigned char*>(storage_), std::forward<Args>(args)...);
    }

private:
    struct operations {
        R (*invoke)(void*, Args&&...);
        // Moves the callable from the first storage into the second (raw)
        // one and ends it in the first.
        void (*relocate)(void*, void*) noexcept;
        void (*destroy)(void*) noexcept;
    };

    template <class D>
    static D& target(void* storage) noexcept {
        if constexpr (stored_inline<D>)
            return *std::launder(reinterpret_cast<D*>(storage));
        else
            return **reinterpret_cast<D**>(storage);
    }

    template <class D>
    static constexpr operations ops_for{
        [](void* storage, Args&&... args) -> R {
            return std::invoke(target<D>(storage), std::forward<Args>(args)...);
        },
        [](void* from, void* to) noexcept {
            if constexpr (stored_inline<D>) {
                D& source = target<D>(from);
                ::new (to) D(std::move(source));
                source.~D();
            } else {
                *reinterpret_cast<D**>(to) = *reinterpret_cast<D**>(from);
            }
        },
        [](void* storage) noexcept {
            if constexpr (stored_inline<D>)
                target<D>(storage).~D();
            else
                delete *reinterpret_cast<D**>(storage);
        },
    };

    void take(inline_function& other) noexcept {
        if (!other.ops_)
            return;
        other.ops_->relocate(other.storage_, storage_);
        ops_ = std::exchange(other.ops_, nullptr);
    }

    void reset() noexcept {
        if (auto const* ops = std::exchange(ops_, nullptr))
            ops->destroy(storage_);
    }

    static_assert(Capacity >= sizeof(void*), "room for a pointer to a callable on the heap");
    alignas(std::max_align_t) unsigned char storage_[Capacity];
    operations const* ops_ = nullptr;
};

} // namespace tollary::plexo_engine
