#pragma once

// The element children of one "do" element, taken in document order when made, with
// the scene they run for: scheduled later as sub-items of a carrier item
// (once a scene copy or preparation is ready).

#include "sequencer/item.hpp"
#include "trevo/node.hpp"

#include <string>
#include <vector>

namespace tollary::plugin {

class do_group_scheduler {
public:
    do_group_scheduler(trevo::node const& do_element, std::string scene);

    std::string const& scene() const noexcept { return scene_; }
    std::vector<trevo::node> const& children() const noexcept { return children_; }

    // Each child, in order, becomes a sub-item of `carrier` and is scheduled.
    void schedule(schedule::item const& carrier) const;

private:
    std::vector<trevo::node> children_;
    std::string scene_;
};

} // namespace tollary::plugin
