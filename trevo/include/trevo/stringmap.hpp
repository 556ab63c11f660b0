#pragma once

#include <cstddef>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// String-to-string map that travels as one packed block.
//
// While being filled it is an ordinary ordered map ("thawed"). Copying,
// returning and iterating use the frozen form: one allocation holding every
// pair as a balanced search tree laid out in pre-order, so a copy costs one
// allocation and one memcpy however many pairs it holds.
//
// Frozen block: varint pair count, then the root node. A node is: varint
// key length, key bytes, varint L, varint R, varint value length, value
// bytes, left subtree, right subtree. L (R) is 0 without a left (right)
// subtree, else the distance from the end of that varint to the subtree's
// first byte. Varints are 7-bit groups, most significant first, every byte
// but the last with 0x80 set; at most 4 bytes (values below 2^28). The
// root of n sorted pairs is pair n/2.
//
// Iteration visits the pairs in that pre-order, not in key order.
class stringmap {
public:
    using map_type = std::map<std::string, std::string>;
    using value_type = std::pair<std::string, std::string>;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = stringmap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = value_type const*;
        using reference = value_type const&;

        const_iterator() = default;
        reference operator*() const { return current_; }
        pointer operator->() const { return &current_; }
        const_iterator& operator++();
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const_iterator const& a, const_iterator const& b) noexcept { return a.node_ == b.node_; }

    private:
        friend class stringmap;
        explicit const_iterator(unsigned char const* root);
        void load();

        unsigned char const* node_ = nullptr; // start of the current node; null at the end
        unsigned char const* next_ = nullptr; // its left subtree, visited next
        std::vector<unsigned char const*> pending_right_;
        value_type current_;
    };
    using iterator = const_iterator;

    stringmap() noexcept { second_.map = nullptr; }
    stringmap(stringmap const& other);
    stringmap(stringmap&& other) noexcept;
    // Builds the frozen form straight from an ordered map.
    explicit stringmap(map_type const& pairs);
    // The same from pairs already in key order with unique keys.
    stringmap(value_type const* first, value_type const* last);
    stringmap& operator=(stringmap const& other);
    stringmap& operator=(stringmap&& other) noexcept;
    ~stringmap() { destroy(); }

    // Frees the block or the map; the map becomes empty.
    void destroy() noexcept;

    // Thaws, then inserts or overwrites.
    void set(std::string const& key, std::string const& value);
    // Thaws, then removes the key; returns how many pairs were removed.
    std::size_t erase(std::string const& key);

    void freeze();
    void thaw();
    bool is_frozen_or_empty() const noexcept { return data_ != nullptr || second_.map == nullptr; }

    bool empty() const noexcept;
    std::size_t size() const noexcept;

    // Freeze first, then walk the block in pre-order.
    const_iterator begin() const;
    const_iterator end() const noexcept { return const_iterator(); }

    // The frozen block, or an empty view when the map is not frozen.
    std::string_view frozen_block() const noexcept {
        return data_ ? std::string_view(reinterpret_cast<char const*>(data_), second_.size) : std::string_view();
    }

private:
    union second_word {
        std::size_t size;   // with data_: block length
        map_type* map;      // without data_: the thawed map, or null
    };

    void freeze_now() const;
    void copy_from(stringmap const& other);

    // Iterating a thawed map freezes it, so the representation is mutable.
    mutable unsigned char* data_ = nullptr;
    mutable second_word second_;
};

namespace tollary::trevo {
using ::stringmap;
}
