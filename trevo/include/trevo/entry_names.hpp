#pragma once

#include <map>
#include <string>

namespace tollary::trevo {

class node_impl;

// Order of entry names in a parent's index: byte-wise (signed chars), but
// where both names have '#' at the same place and the same text before it,
// the shorter name comes first, so x#9 < x#10 and x#99 < x#100.
bool entry_name_less(std::string const& x, std::string const& y) noexcept;

struct entry_name_order {
    bool operator()(std::string const& x, std::string const& y) const noexcept { return entry_name_less(x, y); }
};

// Entry-name index of a parent with many children (node component 3):
// entry name -> child. Built once the parent has more than nine children;
// kept current from then on.
struct mem_exotic {
    std::map<std::string, node_impl*, entry_name_order> index;
    friend bool operator==(mem_exotic const&, mem_exotic const&) = default;
};

// Repairs a wanted entry name: every "/" becomes "_SLASH_", every byte of
// a broken UTF-8 sequence "?". Returns whether anything changed.
bool repair_slashes(std::string& name);
bool repair_utf8(std::string& name);

} // namespace tollary::trevo
