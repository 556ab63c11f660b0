#pragma once

// Storage for the fields of a message that is built, read and dropped once
// a request: the pieces come in order from a block the message's owner
// keeps, so a request costs no heap work for them. A freed piece on top of
// the block is taken back at once, the whole block when nothing in it is
// used any more; what does not fit goes to the heap.

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>

namespace tollary::plugin::webhall::api {

class field_arena {
public:
    static constexpr std::size_t block_size = 4096;

    field_arena() = default;
    // The messages hold the arena's address.
    field_arena(field_arena const&) = delete;
    field_arena& operator=(field_arena const&) = delete;

    void* allocate(std::size_t n) {
        std::size_t const size = rounded(n);
        if (size <= block_size - used_) {
            void* const p = block_ + used_;
            used_ += size;
            ++live_;
            return p;
        }
        return ::operator new(n);
    }

    void deallocate(void* p, std::size_t n) noexcept {
        auto* const at = static_cast<std::byte*>(p);
        std::less<std::byte const*> const before;
        if (before(at, block_) || !before(at, block_ + block_size)) {
            ::operator delete(p);
            return;
        }
        std::size_t const size = rounded(n);
        if (--live_ == 0)
            used_ = 0;
        else if (at + size == block_ + used_)
            used_ -= size;
    }

    // Pieces of the block in use, and bytes of it taken (for tests).
    std::size_t live() const noexcept { return live_; }
    std::size_t used() const noexcept { return used_; }
    bool holds(void const* p) const noexcept {
        auto const* const at = static_cast<std::byte const*>(p);
        std::less<std::byte const*> const before;
        return !before(at, block_) && before(at, block_ + block_size);
    }

private:
    static constexpr std::size_t align = alignof(std::max_align_t);
    static constexpr std::size_t rounded(std::size_t n) noexcept {
        return n == 0 ? align : (n + align - 1) & ~(align - 1);
    }

    alignas(std::max_align_t) std::byte block_[block_size];
    std::size_t used_ = 0;
    std::size_t live_ = 0;
};

// An allocator over a field_arena; without one (default constructed, or a
// copy of a message), the heap.
template <class T>
struct arena_allocator {
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    field_arena* arena = nullptr;

    arena_allocator() noexcept = default;
    explicit arena_allocator(field_arena* a) noexcept : arena(a) {}
    template <class U>
    arena_allocator(arena_allocator<U> const& other) noexcept : arena(other.arena) {}

    // A copy of a message may outlive its arena's owner: it takes the heap.
    arena_allocator select_on_container_copy_construction() const noexcept { return arena_allocator(); }

    T* allocate(std::size_t n) {
        std::size_t const bytes = n * sizeof(T);
        return static_cast<T*>(arena ? arena->allocate(bytes) : ::operator new(bytes));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (arena)
            arena->deallocate(p, n * sizeof(T));
        else
            ::operator delete(p);
    }

    template <class U>
    friend bool operator==(arena_allocator const& a, arena_allocator<U> const& b) noexcept {
        return a.arena == b.arena;
    }
    template <class U>
    friend bool operator!=(arena_allocator const& a, arena_allocator<U> const& b) noexcept {
        return a.arena != b.arena;
    }
};

} // namespace tollary::plugin::webhall::api
