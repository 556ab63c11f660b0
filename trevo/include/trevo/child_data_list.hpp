#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "kerrow/core/small_pool.hpp"

namespace tollary::trevo {

class node_data;

// The current content of a subtree at the moment it was taken; never
// changes afterwards and may be read on any thread without the lock.
using const_node_data_ptr = std::shared_ptr<node_data const>;

// Children of a parent's content, in document order: a sequence with the
// reading operations of a vector (size, [], front, back, iteration). One
// child is kept inline, without an allocation, since most elements hold a
// single text; more go to one array that grows by doubling. A list longer
// than flat_limit is kept in chunks of chunk_size children (every chunk
// full but the last), each shared copy-on-write between the copies of the
// list: copying such a list copies the chunk pointers, and a change copies
// only the chunks it touches. A child in a chunk that another copy also
// holds (is_shared_at) is shared with that copy, whatever its content's
// own flag says.
//
// Iterators and references stay valid until the next change of the list.
class child_data_list {
public:
    using value_type = const_node_data_ptr;
    using size_type = std::size_t;
    using const_reference = value_type const&;
    using reference = const_reference;

    static constexpr size_type chunk_shift = 9;
    static constexpr size_type chunk_size = size_type{1} << chunk_shift;
    static constexpr size_type flat_limit = 4 * chunk_size;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = child_data_list::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = value_type const*;
        using reference = value_type const&;

        const_iterator() noexcept = default;
        reference operator*() const noexcept { return (*list_)[i_]; }
        pointer operator->() const noexcept { return &(*list_)[i_]; }
        reference operator[](difference_type n) const noexcept { return (*list_)[i_ + n]; }
        const_iterator& operator++() noexcept { ++i_; return *this; }
        const_iterator operator++(int) noexcept { auto t = *this; ++i_; return t; }
        const_iterator& operator--() noexcept { --i_; return *this; }
        const_iterator operator--(int) noexcept { auto t = *this; --i_; return t; }
        const_iterator& operator+=(difference_type n) noexcept { i_ += n; return *this; }
        const_iterator& operator-=(difference_type n) noexcept { i_ -= n; return *this; }
        friend const_iterator operator+(const_iterator a, difference_type n) noexcept { return a += n; }
        friend const_iterator operator+(difference_type n, const_iterator a) noexcept { return a += n; }
        friend const_iterator operator-(const_iterator a, difference_type n) noexcept { return a -= n; }
        friend difference_type operator-(const_iterator const& a, const_iterator const& b) noexcept {
            return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
        }
        friend bool operator==(const_iterator const& a, const_iterator const& b) noexcept { return a.i_ == b.i_; }
        friend auto operator<=>(const_iterator const& a, const_iterator const& b) noexcept { return a.i_ <=> b.i_; }

    private:
        friend class child_data_list;
        const_iterator(child_data_list const* list, size_type i) noexcept : list_(list), i_(i) {}
        child_data_list const* list_ = nullptr;
        size_type i_ = 0;
    };
    using iterator = const_iterator;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;
    using reverse_iterator = const_reverse_iterator;

    child_data_list() noexcept {}
    child_data_list(child_data_list const& other) { copy_from(other, false); }
    // A copy that the source's owner shares its children with: each child's
    // content is marked not writable as it is copied (one walk, not two);
    // a chunked list shares its chunks instead.
    struct shared_t {};
    static constexpr shared_t shared{};
    child_data_list(child_data_list const& other, shared_t) { copy_from(other, true); }
    child_data_list(child_data_list&& other) = delete;
    child_data_list& operator=(child_data_list const&) = delete;
    ~child_data_list() { release(); }

    size_type size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const_iterator begin() const noexcept { return const_iterator(this, 0); }
    const_iterator end() const noexcept { return const_iterator(this, size_); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
    value_type const& operator[](size_type i) const noexcept {
        if (is_chunked()) return spine_->chunks[i >> chunk_shift]->at(i & (chunk_size - 1));
        return data()[i];
    }
    value_type const& front() const noexcept { return (*this)[0]; }
    value_type const& back() const noexcept { return (*this)[size_ - 1]; }

    // Whether the child at i is held by another copy of this list too (its
    // chunk is shared); false for a list that is not chunked.
    bool is_chunked() const noexcept { return heap_capacity_ == chunked_tag; }
    bool is_shared_at(size_type i) const noexcept;

    // Changes, by position (parent_data only).
    void replace(size_type i, value_type value) {
        if (is_chunked()) {
            own_chunk(i >> chunk_shift).at(i & (chunk_size - 1)) = std::move(value);
            return;
        }
        data()[i] = std::move(value);
    }
    void insert(size_type i, value_type value) {
        if (!is_chunked() && size_ == capacity()) grow();
        if (is_chunked()) {
            insert_chunked(i, std::move(value));
            return;
        }
        value_type* p = data();
        if (i < size_) {
            // The children after i move up as bytes, not one move each: a
            // shared_ptr is two pointers, neither into itself, so its bytes
            // elsewhere are the same pointer, and nothing is released on the
            // way. Inserting at the front of a large parent stays a memmove.
            static_assert(sizeof(value_type) == 2 * sizeof(void*));
            std::memmove(static_cast<void*>(p + i + 1), static_cast<void const*>(p + i),
                         (size_ - i) * sizeof(value_type));
        }
        new (p + i) value_type(std::move(value));
        ++size_;
    }
    void erase(size_type i) {
        if (is_chunked()) {
            erase_chunked(i);
            return;
        }
        value_type* p = data();
        // The one released first, then the children after it move down as
        // bytes (see insert): removing near the front of a large parent is
        // a memmove, not a move assignment per child.
        value_type gone(std::move(p[i]));
        p[i].~value_type();
        if (i + 1 < size_)
            std::memmove(static_cast<void*>(p + i), static_cast<void const*>(p + i + 1),
                         (size_ - i - 1) * sizeof(value_type));
        --size_;
        drop(std::move(gone));
    }

private:
    // A chunk: a ring of slots, its j-th child at slots[(first + j) %
    // chunk_size], j below used; shared by `refs` lists. A ring, so that a
    // child moves from the end of one chunk to the front of the next
    // without moving the others: an insertion or removal near the front of
    // a long list moves a few children in each chunk behind it.
    struct chunk {
        std::atomic<std::uint32_t> refs{1};
        std::uint32_t used = 0;
        std::uint32_t first = 0;
        union {
            value_type slots[chunk_size];
        };
        chunk() noexcept {}
        ~chunk() {}
        value_type& at(size_type j) noexcept { return slots[(first + j) & (chunk_size - 1)]; }
        value_type const& at(size_type j) const noexcept { return slots[(first + j) & (chunk_size - 1)]; }
    };
    struct spine {
        std::vector<chunk*> chunks;
    };
    static constexpr std::uint32_t chunked_tag = UINT32_MAX;

    bool is_inline() const noexcept { return heap_capacity_ == 0; }
    size_type capacity() const noexcept { return is_inline() ? 1 : heap_capacity_; }
    value_type* data() noexcept { return is_inline() ? &one_ : heap_; }
    value_type const* data() const noexcept { return is_inline() ? &one_ : heap_; }

    void grow() {
        size_type const n = size_ == 0 ? 1 : size_ * 2;
        if (n > flat_limit) {
            make_chunked();
            return;
        }
        auto* fresh = allocate_slots(n);
        value_type* old = data();
        for (size_type k = 0; k < size_; ++k) {
            new (fresh + k) value_type(std::move(old[k]));
            old[k].~value_type();
        }
        if (!is_inline()) free_slots(heap_, heap_capacity_);
        heap_ = fresh;
        heap_capacity_ = static_cast<std::uint32_t>(n);
    }

    void copy_from(child_data_list const& other, bool mark_shared) {
        if (other.is_chunked()) {
            share_chunks(other);
            return;
        }
        if (other.size_ <= 1) {
            if (other.size_ == 1) {
                new (&one_) value_type(other.one_or_front());
                if (mark_shared) share(one_);
            }
            size_ = other.size_;
            return;
        }
        auto* fresh = allocate_slots(other.size_);
        value_type const* from = other.data();
        copy_marking(fresh, from, other.size_, mark_shared);
        heap_ = fresh;
        heap_capacity_ = other.size_;
        size_ = other.size_;
    }
    // Copies n children into raw slots, each marked shared when asked.
    static void copy_marking(value_type* to, value_type const* from, size_type n, bool mark_shared) noexcept {
        // Each child's count and flags are a cache miss in a large list:
        // asked for a few children ahead, so that the misses overlap.
        constexpr size_type ahead = 16;
        for (size_type k = 0; k < n; ++k) {
            if (k + ahead < n) {
                // The count sits in front of the content, the flags after its vtable.
                auto const* c = reinterpret_cast<char const*>(from[k + ahead].get());
                __builtin_prefetch(c - 8, 1);
                __builtin_prefetch(c + 8, 1);
            }
            new (to + k) value_type(from[k]); // copies do not throw
            if (mark_shared) share(to[k]);
        }
    }

    value_type const& one_or_front() const noexcept { return data()[0]; }

    // Arrays of up to 16 children come from the small-object pool.
    static value_type* allocate_slots(size_type n) {
        return static_cast<value_type*>(kerrow::small_pool::allocate_object(n * sizeof(value_type)));
    }
    static void free_slots(value_type* p, size_type n) noexcept {
        kerrow::small_pool::deallocate_object(p, n * sizeof(value_type));
    }

    void release() noexcept {
        if (is_chunked()) {
            release_chunks();
            return;
        }
        value_type* p = data();
        for (size_type k = 0; k < size_; ++k) {
            drop(std::move(p[k]));
            p[k].~value_type();
        }
        if (!is_inline()) free_slots(heap_, heap_capacity_);
    }

    // Chunked lists (child_data_list.cpp).
    void make_chunked();
    void share_chunks(child_data_list const& other);
    void release_chunks() noexcept;
    // Chunk k, copied first if another list holds it too (its children
    // then marked shared, as a flat copy marks them).
    chunk& own_chunk(size_type k);
    void insert_chunked(size_type i, value_type value);
    void erase_chunked(size_type i);
    static void unref(chunk* c) noexcept;

    // Lets go of a child's content; below a bounded nesting of drops the
    // outermost one takes it over, so that dropping a deep content tree
    // takes the same stack whatever its depth (node_data.cpp).
    static void drop(value_type child) noexcept;
    // Marks a child's content as shared (not writable); node_data.cpp.
    static void share(value_type const& child) noexcept;

    std::uint32_t size_ = 0;
    std::uint32_t heap_capacity_ = 0; // 0: the one inline slot; chunked_tag: spine_
    union {
        value_type one_;
        value_type* heap_;
        spine* spine_;
    };
};

} // namespace tollary::trevo
