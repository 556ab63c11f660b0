#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tollary::trevo {

class node_impl;

// Order of entry names in a parent's index: byte-wise (signed chars), but
// where both names have '#' at the same place and the same text before it,
// the shorter name comes first, so x#9 < x#10 and x#99 < x#100.
bool entry_name_less(std::string const& x, std::string const& y) noexcept;

struct entry_name_order {
    bool operator()(std::string const& x, std::string const& y) const noexcept { return entry_name_less(x, y); }
};

// Children of one parent by entry name. Keyed by each child's current
// entry name, read from the child: a child's name must not change while it
// is indexed (take it out, rename, put it back). The first child put in
// under a name holds it. An open-addressing table of child pointers (no
// allocation per child), and beside it, in entry_name_less order, the
// children whose names hold '#', to find the highest "base#N" taken.
// Each slot keeps the low 32 bits of its name's hash beside it: probes
// past other names rarely read a child (a node and its content, each
// likely a cache miss), and growing the table reads none, so that a parent
// of a hundred thousand children grows in a few milliseconds.
class entry_name_index {
public:
    entry_name_index() = default;
    entry_name_index(entry_name_index const&) = default;
    entry_name_index(entry_name_index&&) noexcept = default;
    entry_name_index& operator=(entry_name_index const&) = default;
    entry_name_index& operator=(entry_name_index&&) noexcept = default;
    // The table of a parent of many children goes to the memory give-back
    // thread (tens of megabytes for a million).
    ~entry_name_index();

    node_impl* find(std::string_view name) const noexcept;
    // Puts `n` in under its entry name unless a child already holds it.
    void insert(node_impl* n);
    // insert, telling whether `n` went in (false: the name is held, and
    // nothing changed).
    bool insert_if_free(node_impl* n);
    // Takes `n` out when it is the child indexed under `name`.
    void erase(std::string_view name, node_impl const* n) noexcept;
    // The greatest indexed name ordering before base + "$" (entry_name_less)
    // among those holding '#'; null when there is none.
    std::string const* greatest_hashed_before(std::string const& bound) const;
    std::size_t size() const noexcept { return size_; }

    friend bool operator==(entry_name_index const& a, entry_name_index const& b) noexcept {
        return a.size_ == b.size_ && a.slots_ == b.slots_ && a.hashed_ == b.hashed_;
    }

    // Tables of up to this many slots place a name by its kept hash bits alone.
    static constexpr std::size_t tagged_slots = std::size_t{1} << 32;

private:
    struct hashed_order {
        using is_transparent = void;
        bool operator()(node_impl const* a, node_impl const* b) const noexcept;
        bool operator()(node_impl const* a, std::string const& b) const noexcept;
        bool operator()(std::string const& a, node_impl const* b) const noexcept;
    };
    std::size_t slot_of(std::string_view name, std::size_t hash) const noexcept;
    // The hash bits slot i keeps, or all of its name's hash in a larger table.
    std::size_t home_hash(std::size_t i) const noexcept;
    void put(std::size_t i, node_impl* n, std::size_t hash) noexcept;
    void grow();

    std::vector<node_impl*> slots_; // null: free; size a power of two
    using hash_tag = std::uint32_t;
    std::vector<hash_tag> tags_; // per slot: the low 32 bits of its name's hash
    std::size_t size_ = 0;
    std::set<node_impl*, hashed_order> hashed_;
};

// Entry-name index of a parent with many children (node component 3):
// entry name -> child. Built once the parent has more than nine children;
// kept current from then on.
struct mem_exotic {
    entry_name_index index;
    friend bool operator==(mem_exotic const&, mem_exotic const&) = default;
};

// Repairs a wanted entry name: every "/" becomes "_SLASH_", every byte of
// a broken UTF-8 sequence "?". Returns whether anything changed.
bool repair_slashes(std::string& name);
bool repair_utf8(std::string& name);

} // namespace tollary::trevo
