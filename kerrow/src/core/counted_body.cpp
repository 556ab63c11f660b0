#include "kerrow/core/counted_body.hpp"
#include "kerrow/core/body.hpp"
#include "kerrow/core/disposable.hpp"

#include <climits>

namespace kerrow {

body::~body() = default;
disposable_interface::~disposable_interface() = default;

char const* bad_weak_intrusive_ptr::what() const noexcept { return "kerrow::bad_weak_intrusive_ptr"; }
char const* bad_alloc::what() const noexcept { return "kerrow::bad_alloc"; }

counted_body::counted_body() : counts_(new count_block) { counts_->object.store(this, std::memory_order_relaxed); }

// A copy is a new object with counts of its own.
counted_body::counted_body(counted_body const&) : counted_body() {}

namespace {
// Marks a count block whose object is being deleted by its last release.
constexpr std::int32_t dying = INT32_MIN / 2;
}

counted_body::~counted_body() {
    // An object that never had a strong reference (on the stack, or owned
    // some other way) still owns its count block.
    if (counts_->strong.load(std::memory_order_acquire) != dying) {
        counts_->object.store(nullptr, std::memory_order_release);
        release_weak_ref(counts_);
    }
}

void counted_body::release_strong_ref() const noexcept {
    if (counts_->strong.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    count_block* block = counts_;
    block->strong.store(dying, std::memory_order_release);
    delete this;
    block->object.store(nullptr, std::memory_order_release);
    release_weak_ref(block);
}

void release_weak_ref(count_block* block) noexcept {
    if (block->weak.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
}

counted_body* try_lock_weak_ref(count_block* block) noexcept {
    std::int32_t n = block->strong.load(std::memory_order_relaxed);
    while (n >= 1) {
        if (block->strong.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            return block->object.load(std::memory_order_acquire);
    }
    return nullptr;
}

counted_body* lock_weak_ref(count_block* block) {
    counted_body* p = try_lock_weak_ref(block);
    if (!p) throw bad_weak_intrusive_ptr();
    return p;
}

} // namespace kerrow
