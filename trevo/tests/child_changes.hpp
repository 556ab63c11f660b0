#pragma once

// A change among a parent's element children picked at random, for tests
// that compare a cache with a fresh look after each change.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "trevo/node.hpp"

namespace tollary::trevo::testing {

// The number of kinds of change_a_child.
inline constexpr std::size_t child_change_kinds = 4;

// Change `kind` (below child_change_kinds) of `parent`, whose element
// children are `children`: a child made by `make(name)` inserted before a
// picked one (or last), a picked one removed (while four or more are
// there), one moved before another, or one renamed. `pick(n)` picks a
// number below n; `made` numbers the new names. Answers what it did, empty
// when the change did not fit.
inline std::string change_a_child(node const& parent, std::vector<node> const& children, std::size_t kind,
                                  std::function<std::size_t(std::size_t)> const& pick,
                                  std::function<node(std::string const& name)> const& make, int& made) {
    auto picked = [&] { return children[pick(children.size())]; };
    switch (kind) {
    case 0: {
        std::string const name = "n" + std::to_string(made++);
        node const n = make(name);
        parent->insert_before(n, children.empty() ? node() : picked());
        return "inserted " + name;
    }
    case 1:
        if (children.size() < 4) return {};
        parent->remove_child(picked());
        return "removed";
    case 2: {
        if (children.size() < 2) return {};
        node const moved = picked();
        parent->insert_before(moved, picked());
        return "moved";
    }
    default:
        if (children.empty()) return {};
        picked()->set_attribute("name", "m" + std::to_string(made++));
        return "renamed";
    }
}

} // namespace tollary::trevo::testing
