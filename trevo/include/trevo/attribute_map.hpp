#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tollary::trevo {

// The attributes of an element's content: name -> value, kept in byte-wise
// name order (the order of std::map<std::string, std::string>), with the
// lookups and changes of such a map. Stored flat: one pointer, and one
// allocation holding every pair. Elements have few attributes, so a sorted
// array beats a tree in both memory and speed; an insert or erase moves
// the pairs after it.
//
// An element read from outside may carry any number of attributes, in any
// order: readers hand them over at once (assign_all), one sort and one
// merge, so that a large element costs O(N log N) instead of N inserts
// into the middle.
//
// Iterators and references stay valid until the next change of the map.
class attribute_map {
public:
    using key_type = std::string;
    using mapped_type = std::string;
    using value_type = std::pair<std::string, std::string>;
    using size_type = std::size_t;
    using const_iterator = value_type const*;
    using iterator = const_iterator;

    attribute_map() noexcept = default;
    attribute_map(attribute_map const& other);
    attribute_map(attribute_map&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    attribute_map& operator=(attribute_map const& other);
    attribute_map& operator=(attribute_map&& other) noexcept {
        attribute_map(std::move(other)).swap(*this);
        return *this;
    }
    ~attribute_map() { clear(); }

    void swap(attribute_map& other) noexcept { std::swap(block_, other.block_); }

    bool empty() const noexcept { return size() == 0; }
    size_type size() const noexcept { return block_ ? block_->size : 0; }

    const_iterator begin() const noexcept { return block_ ? block_->pairs() : nullptr; }
    const_iterator end() const noexcept { return block_ ? block_->pairs() + block_->size : nullptr; }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    // The pair with this name, or end().
    const_iterator find(std::string_view name) const noexcept;
    size_type count(std::string_view name) const noexcept { return find(name) != end() ? 1 : 0; }
    bool contains(std::string_view name) const noexcept { return find(name) != end(); }
    // First pair whose name is not less than `name`.
    const_iterator lower_bound(std::string_view name) const noexcept;

    // The value under `name`, inserted empty when absent.
    std::string& operator[](std::string const& name);
    // Inserts or overwrites; true when inserted.
    bool insert_or_assign(std::string const& name, std::string const& value);
    // (*this)[name] = value, with no temporary key; a new value is allocated to size.
    void assign(std::string_view name, std::string_view value);
    // assign() of every pair of `batch` in its order (the last pair of a
    // name wins), in O((N + M) + M log M); with `empty_erases` a winning
    // empty value erases the name instead. The batch is left moved-from.
    void assign_all(std::vector<value_type>& batch, bool empty_erases);
    // Removes the pair with this name; returns how many were removed.
    size_type erase(std::string_view name);
    void clear() noexcept;

    friend bool operator==(attribute_map const& a, attribute_map const& b) noexcept;

private:
    struct block {
        std::uint32_t size;
        std::uint32_t capacity;
        value_type* pairs() noexcept { return reinterpret_cast<value_type*>(this + 1); }
        value_type const* pairs() const noexcept { return reinterpret_cast<value_type const*>(this + 1); }
    };
    static_assert(alignof(value_type) <= sizeof(block));

    static constexpr std::size_t block_bytes(std::uint32_t capacity) noexcept {
        return sizeof(block) + capacity * sizeof(value_type);
    }
    // Storage for a block of `capacity` pairs, its capacity set.
    static void* allocate_block(std::uint32_t capacity);
    static void free_block(block* b) noexcept;

    // Opens a default-constructed pair at position i and returns it.
    // Makes room at i and moves `fresh` there (moves do not throw).
    value_type& open_at(std::size_t i, value_type&& fresh);

    block* block_ = nullptr;
};

} // namespace tollary::trevo
