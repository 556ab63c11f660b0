#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kerrow/core/errors.hpp"

namespace kerrow {

class counted_body;

// Count block of a counted_body. It outlives the object while weak handles
// remain: the weak count holds 1 for all strong references together, plus
// one per weak handle. The object lives while the strong count is at least 1.
//
// An object made with `new` keeps its block in front of itself, in the same
// allocation (counted_body::operator new, from kerrow::small_pool); such a
// block's weak count is raised by embedded_weak_base and holds one more for
// the storage, which operator delete gives back. The storage is freed with
// the last weak unit, so a weak handle may outlive the object as before.
// Objects made any other way (on the stack, as members, by make_shared, in
// arrays) get a block of their own.
struct count_block {
    std::atomic<std::int32_t> strong{0};
    std::atomic<std::int32_t> weak{1};
    // Bytes of the storage an embedded block heads; 0 for a block of its own.
    std::uint32_t storage_size = 0;
};

// Base of intrusively counted objects. The strong count starts at 0; the
// object dies through its virtual destructor when the last strong
// reference is released.
class counted_body {
public:
    counted_body();
    counted_body(counted_body const&);
    counted_body& operator=(counted_body const&) { return *this; }
    virtual ~counted_body();

    // The object's storage with its count block in front (see count_block).
    static void* operator new(std::size_t size);
    static void operator delete(void* p) noexcept;
    // Placement stays available (a class operator new hides the global one).
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}

    count_block* get_count_block() const noexcept { return counts_; }
    std::int32_t use_count() const noexcept { return counts_->strong.load(std::memory_order_relaxed); }

    void add_strong_ref() const noexcept { counts_->strong.fetch_add(1, std::memory_order_relaxed); }
    // Returns after deleting the object when this was the last reference.
    void release_strong_ref() const noexcept;

private:
    count_block* counts_;
};

// Weak-count operations on a count block.
inline void add_weak_ref(count_block* block) noexcept { block->weak.fetch_add(1, std::memory_order_relaxed); }
void release_weak_ref(count_block* block) noexcept;

// Raises the strong count only while it is at least 1 (a dying object is
// never revived); throws bad_weak_intrusive_ptr when it is not.
void lock_weak_ref(count_block* block);
// The same, returning whether the count was raised instead of throwing.
bool try_lock_weak_ref(count_block* block) noexcept;

inline void intrusive_ptr_add_ref(counted_body const* p) noexcept { p->add_strong_ref(); }
inline void intrusive_ptr_release(counted_body const* p) noexcept { p->release_strong_ref(); }

// A weak handle to a counted_body subclass: the object pointer with its
// count block.
template <class T>
class weak_intrusive_ptr {
public:
    weak_intrusive_ptr() noexcept = default;
    explicit weak_intrusive_ptr(T* p) noexcept
        : ptr_(p), block_(p ? static_cast<counted_body const*>(p)->get_count_block() : nullptr) {
        if (block_) add_weak_ref(block_);
    }
    weak_intrusive_ptr(weak_intrusive_ptr const& o) noexcept : ptr_(o.ptr_), block_(o.block_) {
        if (block_) add_weak_ref(block_);
    }
    weak_intrusive_ptr(weak_intrusive_ptr&& o) noexcept : ptr_(o.ptr_), block_(o.block_) {
        o.ptr_ = nullptr;
        o.block_ = nullptr;
    }
    weak_intrusive_ptr& operator=(weak_intrusive_ptr o) noexcept {
        swap(o);
        return *this;
    }
    ~weak_intrusive_ptr() {
        if (block_) release_weak_ref(block_);
    }
    void swap(weak_intrusive_ptr& o) noexcept {
        std::swap(ptr_, o.ptr_);
        std::swap(block_, o.block_);
    }
    bool is_null() const noexcept { return block_ == nullptr; }
    bool expired() const noexcept { return !block_ || block_->strong.load(std::memory_order_acquire) < 1; }
    // Raw pointer for identity comparison only; never dereference it.
    T* unsafe_get() const noexcept { return ptr_; }
    count_block* block() const noexcept { return block_; }

    // Null for a null handle; the object with one strong reference added
    // (the caller adopts it); throws bad_weak_intrusive_ptr when it is gone.
    T* lock_adopt() const {
        if (!block_) return nullptr;
        lock_weak_ref(block_);
        return ptr_;
    }
    T* try_lock_adopt() const noexcept {
        if (!block_) return nullptr;
        return try_lock_weak_ref(block_) ? ptr_ : nullptr;
    }

    friend bool operator==(weak_intrusive_ptr const& a, weak_intrusive_ptr const& b) noexcept {
        return a.block_ == b.block_;
    }

private:
    T* ptr_ = nullptr;
    count_block* block_ = nullptr;
};

} // namespace kerrow
