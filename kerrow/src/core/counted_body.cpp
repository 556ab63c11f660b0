#include "kerrow/core/counted_body.hpp"
#include "kerrow/core/body.hpp"
#include "kerrow/core/disposable.hpp"
#include "kerrow/core/small_pool.hpp"

#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstddef>
#include <new>

namespace kerrow {

body::~body() = default;
disposable_interface::~disposable_interface() = default;

char const* bad_weak_intrusive_ptr::what() const noexcept { return "kerrow::bad_weak_intrusive_ptr"; }
char const* bad_alloc::what() const noexcept { return "kerrow::bad_alloc"; }

namespace {
// Weak counts of embedded blocks count from here (see count_block); a
// separate block never holds that many weak handles.
constexpr std::int32_t embedded_weak_base = 1 << 30;
// Room in front of an object for its block, keeping the object aligned.
constexpr std::size_t prefix = alignof(std::max_align_t);
static_assert(sizeof(count_block) <= prefix);

// The storage the last counted_body::operator new of this thread handed
// out, until a counted_body constructed inside it claims its block.
// The library is linked, not opened at run time: its few bytes of thread
// storage are reached without a call (initial-exec).
[[gnu::tls_model("initial-exec")]] thread_local char* pending_storage = nullptr;
[[gnu::tls_model("initial-exec")]] thread_local std::size_t pending_size = 0;
} // namespace

void* counted_body::operator new(std::size_t size) {
    if (size > UINT32_MAX - prefix) throw std::bad_alloc();
    std::size_t const total = prefix + size;
    char* storage = static_cast<char*>(small_pool::allocate_object(total));
    auto* block = new (storage) count_block;
    // The storage unit; the constructor adds the unit of the strong references.
    block->weak.store(embedded_weak_base + 1, std::memory_order_relaxed);
    block->storage_size = static_cast<std::uint32_t>(total);
    pending_storage = storage;
    pending_size = size;
    return storage + prefix;
}

void counted_body::operator delete(void* p) noexcept {
    if (!p) return;
    char* storage = static_cast<char*>(p) - prefix;
    if (pending_storage == storage) pending_storage = nullptr;
    release_weak_ref(reinterpret_cast<count_block*>(storage));
}

counted_body::counted_body() {
    char const* self = reinterpret_cast<char const*>(this);
    char* storage = pending_storage;
    if (storage && self >= storage + prefix && self < storage + prefix + pending_size) {
        pending_storage = nullptr;
        counts_ = reinterpret_cast<count_block*>(storage);
        // The unit of the strong references. No other thread knows the
        // storage before the new-expression returns: a plain store, not an
        // atomic increment (a full barrier on every node made).
        counts_->weak.store(embedded_weak_base + 2, std::memory_order_relaxed);
    } else {
        counts_ = new count_block;
    }
}

// A copy is a new object with counts of its own.
counted_body::counted_body(counted_body const&) : counted_body() {}

namespace {
// Marks a count block whose object is being deleted by its last release.
constexpr std::int32_t dying = INT32_MIN / 2;
}

counted_body::~counted_body() {
    // An object that never had a strong reference (on the stack, or owned
    // some other way) still owns its count block.
    if (counts_->strong.load(std::memory_order_acquire) != dying) release_weak_ref(counts_);
}

namespace {
// Both counts of an embedded block read at once: the last strong reference
// and no weak handle. (The same test std::shared_ptr makes before its
// release; the block heads storage aligned to at least 8.)
static_assert(sizeof(std::atomic<std::int32_t>) == 4 && offsetof(count_block, weak) == 4);
constexpr std::uint64_t sole_counts =
    std::bit_cast<std::uint64_t>(std::array<std::int32_t, 2>{1, embedded_weak_base + 2});
inline bool held_alone(count_block const* block) noexcept {
    return __atomic_load_n(reinterpret_cast<std::uint64_t const*>(block), __ATOMIC_ACQUIRE) == sole_counts;
}

// Destroys an object whose embedded block is marked dying, in place; then,
// when no weak handle is left, gives the storage back without the two
// atomic decrements of the weak count (each a full barrier, which waits for
// every store of the teardown still pending). No weak handle can appear
// any more: one is made from a strong reference or another weak handle,
// and neither exists.
void destroy_in_storage(counted_body* object, count_block* block, std::size_t size) noexcept {
    object->~counted_body();
    if (block->weak.load(std::memory_order_acquire) == embedded_weak_base + 2) {
        block->~count_block();
        small_pool::deallocate_object(block, size);
        return;
    }
    // A weak handle remains (perhaps made by the destructor itself).
    release_weak_ref(block); // the storage unit, as operator delete gives it back
    release_weak_ref(block); // the unit of the strong references
}

} // namespace

void counted_body::release_strong_ref() const noexcept {
    count_block* block = counts_;
    std::size_t const size = block->storage_size;
    auto* self = const_cast<counted_body*>(this);
    if (size != 0 && held_alone(block)) {
        // Nobody else holds a reference, strong or weak, and none can be
        // made: not even the decrement is needed.
        block->strong.store(dying, std::memory_order_relaxed);
        destroy_in_storage(self, block, size);
        return;
    }
    if (block->strong.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    block->strong.store(dying, std::memory_order_release);
    if (size != 0) {
        destroy_in_storage(self, block, size);
        return;
    }
    // Storage of its own: the class's delete gives it back.
    delete this;
    release_weak_ref(block);
}

void release_weak_ref(count_block* block) noexcept {
    std::int32_t const n = block->weak.fetch_sub(1, std::memory_order_acq_rel);
    if (n == 1) {
        delete block;
    } else if (n == embedded_weak_base + 1) {
        std::size_t const size = block->storage_size;
        block->~count_block();
        small_pool::deallocate_object(block, size); // the object's storage, block in front
    }
}

bool try_lock_weak_ref(count_block* block) noexcept {
    std::int32_t n = block->strong.load(std::memory_order_relaxed);
    while (n >= 1) {
        if (block->strong.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            return true;
    }
    return false;
}

void lock_weak_ref(count_block* block) {
    if (!try_lock_weak_ref(block)) throw bad_weak_intrusive_ptr();
}

} // namespace kerrow
