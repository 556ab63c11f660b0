#include "trevo/child_data_list.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace tollary::trevo {

namespace {
// A child's handle moved as bytes into a slot whose old bytes are dead
// (see child_data_list::insert).
void move_bytes(child_data_list::value_type& to, child_data_list::value_type const& from) noexcept {
    std::memcpy(static_cast<void*>(&to), static_cast<void const*>(&from), sizeof(child_data_list::value_type));
}
} // namespace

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
    for (std::uint32_t j = 0; j < c->used; ++j) {
        drop(std::move(c->at(j)));
        c->at(j).~value_type();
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
    // marked so, now that no shared chunk says it for them. The copy's
    // ring starts at its first slot (the old one's in at most two runs).
    size_type const head = std::min<size_type>(at->used, chunk_size - at->first);
    copy_marking(fresh->slots, at->slots + at->first, head, true);
    copy_marking(fresh->slots + head, at->slots, at->used - head, true);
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
    // front, moved as bytes (see insert): the rings turn, the other
    // children stay where they are.
    for (size_type j = chunks.size() - 1; j > k; --j) {
        chunk& c = *chunks[j];
        chunk& before = *chunks[j - 1];
        c.first = (c.first - 1) & (chunk_size - 1);
        move_bytes(c.at(0), before.at(before.used - 1));
        ++c.used;
        --before.used;
    }
    chunk& c = *chunks[k];
    size_type const at = i & (chunk_size - 1);
    // Room at `at`: the shorter side of the ring moves by one.
    if (at < c.used / 2) {
        c.first = (c.first - 1) & (chunk_size - 1);
        for (size_type m = 0; m < at; ++m) move_bytes(c.at(m), c.at(m + 1));
    } else {
        for (size_type m = c.used; m > at; --m) move_bytes(c.at(m), c.at(m - 1));
    }
    new (&c.at(at)) value_type(std::move(value));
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
    value_type gone(std::move(c.at(at)));
    c.at(at).~value_type();
    // The gap closes from the shorter side of the ring.
    if (at < c.used / 2) {
        for (size_type m = at; m > 0; --m) move_bytes(c.at(m), c.at(m - 1));
        c.first = (c.first + 1) & (chunk_size - 1);
    } else {
        for (size_type m = at; m + 1 < c.used; ++m) move_bytes(c.at(m), c.at(m + 1));
    }
    --c.used;
    // Each chunk after k gives its first child to the end of the one before.
    for (size_type j = k + 1; j < chunks.size(); ++j) {
        chunk& next = *chunks[j];
        chunk& before = *chunks[j - 1];
        move_bytes(before.at(before.used), next.at(0));
        ++before.used;
        next.first = (next.first + 1) & (chunk_size - 1);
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
