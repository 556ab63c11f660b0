#include "trevo/child_data_list.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace tollary::trevo {

bool child_data_list::is_shared_at(size_type i) const noexcept {
    if (!is_chunked()) return false;
    // Pairs with the release of another holder's reference, on any thread:
    // once it is gone, the chunk's children are this list's alone.
    return spine_->chunks[i >> chunk_shift]->refs.load(std::memory_order_acquire) > 1;
}

void child_data_list::make_chunked() {
    auto* s = new spine;
    size_type const n = size_;
    try {
        s->chunks.reserve((n >> chunk_shift) + 2);
        for (size_type k = 0; k < n; k += chunk_size) s->chunks.push_back(new chunk);
    } catch (...) {
        for (chunk* c : s->chunks) delete c;
        delete s;
        throw;
    }
    value_type* from = data();
    for (size_type k = 0; k < n; k += chunk_size) {
        chunk* c = s->chunks[k >> chunk_shift];
        c->used = static_cast<std::uint32_t>(std::min(chunk_size, n - k));
        // Moved as bytes (see insert): the old array is freed without its destructors.
        std::memcpy(static_cast<void*>(c->slots), static_cast<void const*>(from + k), c->used * sizeof(value_type));
    }
    if (!is_inline()) free_slots(heap_, heap_capacity_);
    spine_ = s;
    heap_capacity_ = chunked_tag;
}

void child_data_list::share_chunks(child_data_list const& other) {
    auto* s = new spine;
    try {
        s->chunks = other.spine_->chunks;
    } catch (...) {
        delete s;
        throw;
    }
    for (chunk* c : s->chunks) c->refs.fetch_add(1, std::memory_order_relaxed);
    spine_ = s;
    heap_capacity_ = chunked_tag;
    size_ = other.size_;
}

void child_data_list::unref(chunk* c) noexcept {
    if (c->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    for (std::uint32_t k = 0; k < c->used; ++k) {
        drop(std::move(c->slots[k]));
        c->slots[k].~value_type();
    }
    delete c;
}

void child_data_list::release_chunks() noexcept {
    for (chunk* c : spine_->chunks) unref(c);
    delete spine_;
}

child_data_list::chunk& child_data_list::own_chunk(size_type k) {
    chunk*& at = spine_->chunks[k];
    if (at->refs.load(std::memory_order_acquire) == 1) return *at;
    auto* fresh = new chunk;
    // The children stay shared with the other holders of the old chunk:
    // marked so, now that no shared chunk says it for them.
    copy_marking(fresh->slots, at->slots, at->used, true);
    fresh->used = at->used;
    unref(at);
    at = fresh;
    return *fresh;
}

void child_data_list::insert_chunked(size_type i, value_type value) {
    auto& chunks = spine_->chunks;
    if (size_ == UINT32_MAX) throw std::bad_alloc();
    bool const full = (size_ & (chunk_size - 1)) == 0 && size_ >> chunk_shift == chunks.size();
    if (full) {
        auto* c = new chunk;
        try {
            chunks.push_back(c);
        } catch (...) {
            delete c;
            throw;
        }
    }
    size_type const k = i >> chunk_shift;
    // Every chunk the insertion touches is this list's own first (the
    // copies may allocate), then nothing below fails.
    try {
        for (size_type j = k; j < chunks.size(); ++j) own_chunk(j);
    } catch (...) {
        if (full) {
            delete chunks.back();
            chunks.pop_back();
        }
        throw;
    }
    // Each chunk after k takes the last child of the one before it at its
    // front; the children move as bytes (see insert).
    for (size_type j = chunks.size() - 1; j > k; --j) {
        chunk& c = *chunks[j];
        chunk& before = *chunks[j - 1];
        std::memmove(static_cast<void*>(c.slots + 1), static_cast<void const*>(c.slots), c.used * sizeof(value_type));
        std::memcpy(static_cast<void*>(c.slots), static_cast<void const*>(before.slots + before.used - 1),
                    sizeof(value_type));
        ++c.used;
        --before.used;
    }
    chunk& c = *chunks[k];
    size_type const at = i & (chunk_size - 1);
    std::memmove(static_cast<void*>(c.slots + at + 1), static_cast<void const*>(c.slots + at),
                 (c.used - at) * sizeof(value_type));
    new (c.slots + at) value_type(std::move(value));
    ++c.used;
    ++size_;
}

void child_data_list::erase_chunked(size_type i) {
    auto& chunks = spine_->chunks;
    size_type const k = i >> chunk_shift;
    // Every chunk the removal touches is this list's own first (the copies
    // may allocate), then nothing below fails.
    for (size_type j = k; j < chunks.size(); ++j) own_chunk(j);
    chunk& c = *chunks[k];
    size_type const at = i & (chunk_size - 1);
    value_type gone(std::move(c.slots[at]));
    c.slots[at].~value_type();
    std::memmove(static_cast<void*>(c.slots + at), static_cast<void const*>(c.slots + at + 1),
                 (c.used - at - 1) * sizeof(value_type));
    --c.used;
    // Each chunk after k gives its first child to the end of the one before.
    for (size_type j = k + 1; j < chunks.size(); ++j) {
        chunk& next = *chunks[j];
        chunk& before = *chunks[j - 1];
        std::memcpy(static_cast<void*>(before.slots + before.used), static_cast<void const*>(next.slots),
                    sizeof(value_type));
        ++before.used;
        std::memmove(static_cast<void*>(next.slots), static_cast<void const*>(next.slots + 1),
                     (next.used - 1) * sizeof(value_type));
        --next.used;
    }
    if (chunks.back()->used == 0) {
        delete chunks.back();
        chunks.pop_back();
    }
    --size_;
    drop(std::move(gone));
}

} // namespace tollary::trevo
