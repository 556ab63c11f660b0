#pragma once

#include <memory>

#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::clockfire {

// The `use_child_if` filter of the handler entry: whether a child of a
// clockfire element counts as a timed child. Without one every child does.
class child_filter {
public:
    explicit child_filter(trevo::node const& settings);
    ~child_filter();
    bool accepts(schedule::item const& i, trevo::node const& child) const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

} // namespace tollary::plugin::clockfire
