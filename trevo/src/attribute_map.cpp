/*
 * Keeps attribute pairs sorted by name, one per name, in a single pooled block that carries its
 * own size and capacity. Lookups are binary searches, and a new name goes in at the position the
 * search found, through open_at, which shifts the later pairs or moves all of them to a larger
 * block. assign_all instead merges a whole batch with the old pairs into a new block. An empty map
 * holds no block. References and iterators to pairs do not outlast an insertion or removal.
 */
#include "trevo/attribute_map.hpp"

#include <algorithm>
#include <new>
#include <tuple>

#include "kerrow/core/small_pool.hpp"

namespace tollary::trevo {

namespace {
// Half the 32-bit range, so the doubling in open_at cannot overflow: the largest n it accepts,
// 2147483646, doubles to 4294967292.
constexpr std::uint32_t max_pairs = UINT32_MAX / 2;
} // namespace

// Blocks come from the small-object pool (one pair: 72 bytes, no header).
void* attribute_map::allocate_block(std::uint32_t capacity) {
    void* raw = kerrow::small_pool::allocate_object(block_bytes(capacity));
    // Written at once because free_block computes the byte count from it; the size is left for the
    // caller to set.
    static_cast<block*>(raw)->capacity = capacity;
    return raw;
}

void attribute_map::free_block(block* b) noexcept { kerrow::small_pool::deallocate_object(b, block_bytes(b->capacity)); }

attribute_map::attribute_map(attribute_map const& other) {
    std::size_t const n = other.size();
    if (n == 0) return;
    block* b = static_cast<block*>(allocate_block(static_cast<std::uint32_t>(n)));
    // Counts the pairs built so far: when a string copy throws, the handler destroys exactly
    // those, and the map stays empty.
    b->size = 0;
    try {
        for (value_type const& p : other) {
            new (b->pairs() + b->size) value_type(p);
            ++b->size;
        }
    } catch (...) {
        std::destroy_n(b->pairs(), b->size);
        free_block(b);
        throw;
    }
    block_ = b;
}

attribute_map& attribute_map::operator=(attribute_map const& other) {
    // The copy is complete before the swap, so if it throws, this map keeps its old pairs.
    if (this != &other) attribute_map(other).swap(*this);
    return *this;
}

void attribute_map::clear() noexcept {
    if (!block_) return;
    std::destroy_n(block_->pairs(), block_->size);
    free_block(block_);
    block_ = nullptr;
}

attribute_map::const_iterator attribute_map::lower_bound(std::string_view name) const noexcept {
    return std::lower_bound(begin(), end(), name,
                            [](value_type const& p, std::string_view k) { return std::string_view(p.first) < k; });
}

attribute_map::const_iterator attribute_map::find(std::string_view name) const noexcept {
    const_iterator it = lower_bound(name);
    return it != end() && it->first == name ? it : end();
}

// Precondition: i is the lower_bound position of a name the map lacks; the order is not checked
// here. A full block doubles, so a map growing from empty has capacities 1, 2, 4, 8.
attribute_map::value_type& attribute_map::open_at(std::size_t i, value_type&& fresh) {
    std::size_t const n = size();
    if (!block_ || block_->size == block_->capacity) {
        if (n >= max_pairs) throw std::bad_alloc();
        std::uint32_t const capacity = n == 0 ? 1 : static_cast<std::uint32_t>(n * 2);
        block* b = static_cast<block*>(allocate_block(capacity));
        b->size = static_cast<std::uint32_t>(n + 1);
        value_type* to = b->pairs();
        // Moving strings does not throw; the new pair is moved in last.
        if (block_) {
            value_type* from = block_->pairs();
            for (std::size_t k = 0; k < i; ++k) new (to + k) value_type(std::move(from[k]));
            for (std::size_t k = i; k < n; ++k) new (to + k + 1) value_type(std::move(from[k]));
            std::destroy_n(from, n);
            free_block(block_);
        }
        new (to + i) value_type(std::move(fresh));
        block_ = b;
        return to[i];
    }
    value_type* p = block_->pairs();
    if (i == n) {
        new (p + n) value_type(std::move(fresh));
    } else {
        // The slot past the end is raw memory, so the last pair is constructed there and the
        // others are move-assigned. Putting b at i = 1 into a, c, d: d is built in slot 3, c moves
        // to slot 2, b is assigned to slot 1.
        new (p + n) value_type(std::move(p[n - 1]));
        std::move_backward(p + i, p + n - 1, p + n);
        p[i] = std::move(fresh);
    }
    ++block_->size;
    return p[i];
}

// A missing name is inserted with an empty value, so even a read through this operator can grow
// the map.
std::string& attribute_map::operator[](std::string const& name) {
    const_iterator it = lower_bound(name);
    std::size_t const i = static_cast<std::size_t>(it - begin());
    if (it != end() && it->first == name) return block_->pairs()[i].second;
    // Copied first: nothing below throws once the pair is open.
    return open_at(i, value_type(name, std::string())).second;
}

void attribute_map::assign(std::string_view name, std::string_view value) {
    if (!block_) {
        // The first pair (readers set most attributes on fresh elements):
        // made in place, with no pair to move.
        block* b = static_cast<block*>(allocate_block(1));
        try {
            new (b->pairs()) value_type(std::piecewise_construct, std::forward_as_tuple(name),
                                        std::forward_as_tuple(value));
        } catch (...) {
            free_block(b);
            throw;
        }
        b->size = 1;
        block_ = b;
        return;
    }
    const_iterator it = lower_bound(name);
    std::size_t const i = static_cast<std::size_t>(it - begin());
    if (it != end() && it->first == name) {
        block_->pairs()[i].second.assign(value);
        return;
    }
    // Both copied first: nothing below throws once the pair is open.
    open_at(i, value_type(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(value)));
}

// Uses up the batch. With empty_erases, an empty value in the batch removes its name: a=1, c=3
// merged with c="", b=2, b=5 gives a=1, b=5. Old pairs with empty values that the batch does not
// name stay.
void attribute_map::assign_all(std::vector<value_type>& batch, bool empty_erases) {
    if (batch.empty()) return;
    // Stable: of equal names the last one given is the last one here.
    std::stable_sort(batch.begin(), batch.end(),
                     [](value_type const& a, value_type const& b) { return a.first < b.first; });
    std::size_t unique = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i + 1 < batch.size() && batch[i + 1].first == batch[i].first) continue;
        // The guard avoids moving a string onto itself, which may lose its value.
        if (unique != i) batch[unique] = std::move(batch[i]);
        ++unique;
    }
    batch.resize(unique);
    std::size_t const n = size();
    if (n + unique >= max_pairs) throw std::bad_alloc();
    block* b = static_cast<block*>(allocate_block(static_cast<std::uint32_t>(n + unique)));
    // Nothing below throws: strings are moved.
    value_type* to = b->pairs();
    std::size_t out = 0;
    auto put = [&](value_type&& p) {
        if (empty_erases && p.second.empty()) return;
        new (to + out) value_type(std::move(p));
        ++out;
    };
    value_type* from = block_ ? block_->pairs() : nullptr;
    std::size_t i = 0, j = 0;
    while (i < n || j < unique) {
        if (j == unique || (i < n && from[i].first < batch[j].first)) {
            new (to + out) value_type(std::move(from[i++]));
            ++out;
        } else {
            if (i < n && from[i].first == batch[j].first) ++i; // the batch wins
            put(std::move(batch[j++]));
        }
    }
    b->size = static_cast<std::uint32_t>(out);
    if (block_) {
        // The moved-from strings and the old values the batch replaced still need their
        // destructors.
        std::destroy_n(from, n);
        free_block(block_);
    }
    block_ = b;
    batch.clear();
    if (out == 0) clear();
}

bool attribute_map::insert_or_assign(std::string const& name, std::string const& value) {
    std::size_t const before = size();
    (*this)[name] = value;
    return size() != before;
}

attribute_map::size_type attribute_map::erase(std::string_view name) {
    const_iterator it = find(name);
    if (it == end()) return 0;
    value_type* p = block_->pairs();
    std::size_t const i = static_cast<std::size_t>(it - p);
    std::size_t const n = block_->size;
    // The later pairs shift down by one, leaving a moved-from pair in the last slot to destroy.
    std::move(p + i + 1, p + n, p + i);
    std::destroy_at(p + n - 1);
    --block_->size;
    if (block_->size == 0) clear();
    return 1;
}

bool operator==(attribute_map const& a, attribute_map const& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace tollary::trevo
