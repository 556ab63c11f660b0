/*
 * Keeps string pairs either in an editable map or in one malloc'ed block that holds a balanced
 * binary tree. data_ tells which: while it is set, second_.size is the block's length in bytes;
 * while it is null, second_.map is the owned map, or null when there are no pairs. set() and
 * erase() thaw the block into a map, and begin() freezes the map again. Iterators walk the block
 * in place, so one obtained earlier must not be advanced after a thaw has freed it.
 */
#include "trevo/stringmap.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace {

// Four groups of seven bits make 28 bits, so 268435455 is the largest value that can be written.
constexpr std::size_t varint_limit = std::size_t(1) << 28;

std::size_t varint_size(std::size_t v) {
    if (v < 0x80) return 1;
    if (v < 0x4000) return 2;
    if (v < 0x200000) return 3;
    if (v < varint_limit) return 4;
    throw std::length_error("stringmap: a length or distance does not fit the frozen form");
}

// Most significant group first, with the high bit set on each byte but the last: 300 becomes 0x82
// 0x2C.
unsigned char* write_varint(unsigned char* out, std::size_t v) {
    std::size_t n = varint_size(v);
    for (std::size_t i = n; i-- > 0;) {
        unsigned char b = static_cast<unsigned char>((v >> (7 * i)) & 0x7F);
        if (i) b |= 0x80;
        *out++ = b;
    }
    return out;
}

// Stops after the first byte without the high bit: 0x82 gives 2, then 0x2C gives 2 * 128 + 44 =
// 300.
unsigned char const* read_varint(unsigned char const* in, std::size_t& v) {
    v = 0;
    for (;;) {
        unsigned char b = *in++;
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) return in;
    }
}

// Borrowed: the strings must stay alive and unchanged until build() returns, as they are read once
// to measure and again to write.
struct pair_ref {
    std::string const* key;
    std::string const* value;
};

// Per position of the sorted pairs: sizes of the node rooted there.
struct node_layout {
    std::size_t left_distance = 0;  // L
    std::size_t right_distance = 0; // R
    std::size_t tree_size = 0;      // whole subtree in bytes
};

class block_builder {
public:
    explicit block_builder(std::vector<pair_ref> pairs) : pairs_(std::move(pairs)), layout_(pairs_.size()) {}

    // Returns the block (malloc'ed) and its length.
    std::pair<unsigned char*, std::size_t> build() {
        std::size_t n = pairs_.size();
        // Sizes that do not fit throw here, before the block is allocated, so there is nothing to
        // release.
        std::size_t root_size = n ? measure(0, n) : 0;
        std::size_t total = varint_size(n) + root_size;
        auto* block = static_cast<unsigned char*>(std::malloc(total));
        if (!block) throw std::bad_alloc();
        unsigned char* out = write_varint(block, n);
        if (n) out = write(out, 0, n);
        (void)out;
        return {block, total};
    }

private:
    // Children are sized first, since R and the total depend on them. write() has to halve the
    // range in the same way, because it finds each node's layout by the same mid.
    std::size_t measure(std::size_t lo, std::size_t hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        std::size_t left = mid > lo ? measure(lo, mid) : 0;
        std::size_t right = hi > mid + 1 ? measure(mid + 1, hi) : 0;
        auto const& p = pairs_[mid];
        std::size_t value_part = varint_size(p.value->size()) + p.value->size();
        node_layout& l = layout_[mid];
        // R counts from the end of its own varint: the value, then the left subtree.
        l.right_distance = right ? value_part + left : 0;
        // R's varint lies between L and the value, so its length is needed for L. With three pairs
        // of one-byte keys and values, each leaf takes 6 bytes and the root gets R = 2 + 6 = 8, L
        // = 1 + 2 = 3 and a size of 18.
        std::size_t r_size = varint_size(l.right_distance);
        l.left_distance = left ? r_size + value_part : 0;
        l.tree_size = varint_size(p.key->size()) + p.key->size() + varint_size(l.left_distance) + r_size +
                      value_part + left + right;
        if (l.tree_size >= varint_limit) varint_size(l.tree_size); // throws: distances could not be written
        return l.tree_size;
    }

    unsigned char* write(unsigned char* out, std::size_t lo, std::size_t hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        auto const& p = pairs_[mid];
        node_layout const& l = layout_[mid];
        out = write_varint(out, p.key->size());
        std::memcpy(out, p.key->data(), p.key->size());
        out += p.key->size();
        out = write_varint(out, l.left_distance);
        out = write_varint(out, l.right_distance);
        out = write_varint(out, p.value->size());
        std::memcpy(out, p.value->data(), p.value->size());
        out += p.value->size();
        if (mid > lo) out = write(out, lo, mid);
        if (hi > mid + 1) out = write(out, mid + 1, hi);
        return out;
    }

    // Declared before layout_, whose length the constructor takes from it.
    std::vector<pair_ref> pairs_;
    std::vector<node_layout> layout_;
};

std::pair<unsigned char*, std::size_t> build_block(stringmap::map_type const& map) {
    std::vector<pair_ref> pairs;
    pairs.reserve(map.size());
    for (auto const& [k, v] : map) pairs.push_back({&k, &v});
    return block_builder(std::move(pairs)).build();
}

// The pairs are neither sorted nor checked for duplicates here; the caller gives them in key
// order.
std::pair<unsigned char*, std::size_t> build_block(stringmap::value_type const* first,
                                                   stringmap::value_type const* last) {
    std::vector<pair_ref> pairs;
    pairs.reserve(static_cast<std::size_t>(last - first));
    for (auto const* p = first; p != last; ++p) pairs.push_back({&p->first, &p->second});
    return block_builder(std::move(pairs)).build();
}

} // namespace

stringmap::const_iterator::const_iterator(unsigned char const* root) : node_(root) {
    if (node_) load();
}

void stringmap::const_iterator::load() {
    std::size_t key_len, l, r, value_len;
    unsigned char const* p = read_varint(node_, key_len);
    char const* key = reinterpret_cast<char const*>(p);
    p += key_len;
    p = read_varint(p, l);
    // Zero can mean "no child" because a real distance spans at least the value's length byte. It
    // counts from the end of its own varint, so the pointer is taken before p moves on.
    unsigned char const* left = l ? p + l : nullptr;
    p = read_varint(p, r);
    unsigned char const* right = r ? p + r : nullptr;
    p = read_varint(p, value_len);
    current_.first.assign(key, key_len);
    current_.second.assign(reinterpret_cast<char const*>(p), value_len);
    // Pre-order: after this node its left subtree, then its right one.
    if (right) pending_right_.push_back(right);
    next_ = left;
}

// Goes left while it can, then back to the right subtree postponed last. Pairs a, b, c are
// therefore visited as b, a, c, not in key order.
stringmap::const_iterator& stringmap::const_iterator::operator++() {
    if (next_) {
        node_ = next_;
    } else if (!pending_right_.empty()) {
        node_ = pending_right_.back();
        pending_right_.pop_back();
    } else {
        node_ = nullptr;
        current_ = value_type();
        return *this;
    }
    load();
    return *this;
}

stringmap::stringmap(stringmap const& other) {
    second_.map = nullptr;
    copy_from(other);
}

stringmap::stringmap(stringmap&& other) noexcept : data_(other.data_), second_(other.second_) {
    other.data_ = nullptr;
    other.second_.map = nullptr;
}

stringmap::stringmap(map_type const& pairs) {
    second_.map = nullptr;
    if (pairs.empty()) return;
    auto [block, size] = build_block(pairs);
    data_ = block;
    second_.size = size;
}

stringmap::stringmap(value_type const* first, value_type const* last) {
    second_.map = nullptr;
    if (first == last) return;
    auto [block, size] = build_block(first, last);
    data_ = block;
    second_.size = size;
}

stringmap& stringmap::operator=(stringmap const& other) {
    // Self-assignment would free the source before it is read. The old contents go first, so a
    // copy that throws leaves this map empty.
    if (this != &other) {
        destroy();
        copy_from(other);
    }
    return *this;
}

stringmap& stringmap::operator=(stringmap&& other) noexcept {
    if (this != &other) {
        destroy();
        data_ = other.data_;
        second_ = other.second_;
        other.data_ = nullptr;
        other.second_.map = nullptr;
    }
    return *this;
}

void stringmap::copy_from(stringmap const& other) {
    // Precondition: this map is empty.
    if (other.data_) {
        // The block holds distances and no addresses, so a byte copy is valid wherever it lands.
        auto* block = static_cast<unsigned char*>(std::malloc(other.second_.size));
        if (!block) throw std::bad_alloc();
        std::memcpy(block, other.data_, other.second_.size);
        data_ = block;
        second_.size = other.second_.size;
    } else if (other.second_.map && !other.second_.map->empty()) {
        // The source stays thawed; only the copy is frozen.
        auto [block, size] = build_block(*other.second_.map);
        data_ = block;
        second_.size = size;
    }
}

void stringmap::destroy() noexcept {
    if (data_) {
        std::free(data_);
        data_ = nullptr;
    } else {
        delete second_.map;
    }
    // After a block is freed, second_ still holds its size, which must not be taken for a map
    // pointer.
    second_.map = nullptr;
}

// Const so that begin() can call it: the pairs stay the same, but data_ and second_ may be
// rewritten even on a const map.
void stringmap::freeze_now() const {
    if (data_ || !second_.map) return;
    if (second_.map->empty()) {
        delete second_.map;
        second_.map = nullptr;
        return;
    }
    // Built before the map is deleted, because the builder reads the map's own strings; if it
    // throws, the map is still in place.
    auto [block, size] = build_block(*second_.map);
    delete second_.map;
    data_ = block;
    second_.size = size;
}

void stringmap::freeze() { freeze_now(); }

// Leaves second_.map non-null even when there are no pairs, which set() and erase() rely on.
void stringmap::thaw() {
    if (data_) {
        // Filled before the block is freed, so an exception on the way leaves the frozen form
        // intact.
        auto map = std::make_unique<map_type>();
        // The root follows the pair count.
        std::size_t count;
        unsigned char const* root = read_varint(data_, count);
        for (const_iterator it(count ? root : nullptr); it != const_iterator(); ++it)
            map->emplace(it->first, it->second);
        std::free(data_);
        data_ = nullptr;
        second_.map = map.release();
    } else if (!second_.map) {
        second_.map = new map_type();
    }
}

void stringmap::set(std::string const& key, std::string const& value) {
    thaw();
    (*second_.map)[key] = value;
}

// Thaws even when the key is absent, so the next begin() builds the block anew.
std::size_t stringmap::erase(std::string const& key) {
    thaw();
    return second_.map->erase(key);
}

bool stringmap::empty() const noexcept { return size() == 0; }

std::size_t stringmap::size() const noexcept {
    if (data_) {
        std::size_t count;
        // The count is the block's first varint, so no node is read.
        read_varint(data_, count);
        return count;
    }
    return second_.map ? second_.map->size() : 0;
}

stringmap::const_iterator stringmap::begin() const {
    freeze_now();
    // Still null after freezing when there are no pairs.
    if (!data_) return const_iterator();
    std::size_t count;
    unsigned char const* root = read_varint(data_, count);
    return const_iterator(count ? root : nullptr);
}
