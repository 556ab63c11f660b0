#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tollary::plugin::healthboard {

// A set of nodes by address in one array (open addressing, linear
// probing): no allocation an insertion and one block to let go of, for the
// hundreds of thousands of entries a first walk hands on (a node-based set
// spent 15-30 ms freeing 100,000 of them at the walk's end).
class node_set {
public:
    // Room for `n` without growing.
    void reserve(std::size_t n);
    // True when it was not there.
    bool insert(void const* p);
    // True when it was there.
    bool erase(void const* p);
    bool contains(void const* p) const noexcept;
    std::size_t size() const noexcept { return live_; }
    // Lets go of the array.
    void clear() noexcept;

private:
    std::size_t find(void const* p) const noexcept;
    // To `capacity` slots (a power of two, more than twice the entries).
    void grow(std::size_t capacity);

    // Null: free; `gone`: an erased entry, which a probe passes.
    std::vector<void const*> slots_;
    std::size_t live_ = 0, used_ = 0;
};

} // namespace tollary::plugin::healthboard
