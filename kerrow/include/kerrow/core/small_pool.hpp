#pragma once

#include <cstddef>
#include <new>

// A process-wide pool of small fixed-size slots for objects made by the
// million (tree nodes, their contents, attribute arrays). Slots come in
// classes of 8 bytes up to max_size and carry no header, so an object
// costs its size rounded up to 8, where malloc adds 8 and rounds to 16.
//
// Each thread takes and gives back slots through caches of its own,
// without a lock; a cache that grows past its limit hands its slots to the
// class's shared depot, and an empty one takes a batch back from there (or
// fresh room), under the class's mutex. A slot may be freed on any thread.
// Freed slots are reused, never given back to malloc; a thread's cached
// slots go to the depot when it ends. The room comes from ::operator new in
// chunks below malloc's mmap threshold, so the heap statistics count it.
//
// Alignment: 16 when the slot size is a multiple of 16, else 8 (an object
// whose alignment is 16 has a size that is a multiple of 16).
namespace kerrow::small_pool {

inline constexpr std::size_t max_size = 256;

#if defined(__SANITIZE_ADDRESS__)
#define KERROW_SMALL_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KERROW_SMALL_POOL_ASAN 1
#endif
#endif

// Whether allocate_object draws from the pool. Not under AddressSanitizer:
// there every object keeps its own allocation, so leaks and uses after free
// are still reported per object. The pool itself works there too (freed
// slots are poisoned); its tests call allocate directly.
#ifdef KERROW_SMALL_POOL_ASAN
inline constexpr bool serves_objects = false;
#else
inline constexpr bool serves_objects = true;
#endif

// Bytes a request of `size` takes in the pool (sizes above max_size go to
// ::operator new unchanged).
constexpr std::size_t slot_size(std::size_t size) noexcept {
    return size == 0 ? 8 : size > max_size ? size : (size + 7) & ~std::size_t{7};
}

// A slot of at least `size` bytes; above max_size, ::operator new(size).
// Throws std::bad_alloc.
void* allocate(std::size_t size);
// Gives back what allocate(size) returned, with the same size; any thread.
void deallocate(void* p, std::size_t size) noexcept;

// Room the pool holds from malloc (handed out, cached or free) and the slot
// bytes handed out and not given back, for tests, diagnostics and the
// benchmarks' memory figures.
struct usage {
    std::size_t reserved_bytes;
    std::size_t chunks;
    std::size_t in_use_bytes;
};
usage current_usage() noexcept;

// What the tree's allocators call: the pool, or plain new and delete under
// AddressSanitizer.
inline void* allocate_object(std::size_t size) {
    if constexpr (serves_objects)
        return allocate(size);
    else
        return ::operator new(size);
}
inline void deallocate_object(void* p, std::size_t size) noexcept {
    if constexpr (serves_objects)
        deallocate(p, size);
    else
        ::operator delete(p);
}

} // namespace kerrow::small_pool

namespace kerrow {

// Standard allocator over small_pool::allocate_object, for
// std::allocate_shared and containers of small objects.
template <class T>
class pool_allocator {
public:
    static_assert(alignof(T) <= 16, "the pool aligns to 16 at most");
    using value_type = T;

    pool_allocator() noexcept = default;
    template <class U>
    pool_allocator(pool_allocator<U> const&) noexcept {} // NOLINT(google-explicit-constructor)

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(small_pool::allocate_object(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { small_pool::deallocate_object(p, n * sizeof(T)); }

    template <class U>
    friend bool operator==(pool_allocator const&, pool_allocator<U> const&) noexcept {
        return true;
    }
};

} // namespace kerrow
