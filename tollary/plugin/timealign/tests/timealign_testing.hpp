#pragma once

// What the time-align tests share: a look at the engine's pre queue.

#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/sequencer_impl.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {

// The queued items, in queue order, put back afterwards.
inline std::vector<item> pre_queue_of(plugin_test_host& host) {
    std::vector<item> items;
    item_queue& q = host.engine().impl().pre_queue();
    while (!q.empty()) {
        items.push_back(q.front());
        items.back().remove_from_container();
    }
    for (item const& i : items) i.move_to_pre_queue();
    return items;
}

} // namespace tollary::schedule::testing
