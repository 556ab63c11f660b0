#pragma once
// Deferred removal of the nodes a cleared slot put into the tree: batches
// wait until no channel shows them and no item runs inside them, then leave
// the tree, in a task of the engine's low-priority serializer.

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "sequencer/sequencer.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::airbays {

using batch = std::vector<trevo::node>;

class lumberjack {
public:
    virtual ~lumberjack();
    // Takes the batch over. At most one task ("lumberjack work") is queued
    // at a time; without a serializer (engine going) the batch just waits.
    virtual void add_batch(batch nodes) = 0;
};

// One per profile. A run removes every batch that is not in use; while some
// still are, it runs again a second later.
std::shared_ptr<lumberjack> make_lumberjack(schedule::sequencer const& engine);

// The element paths of what the channel-state handler "lanewatch" says is
// on the front, middle and back layers of every channel; empty without its
// state.
std::unordered_set<std::string> collect_on_air_paths(trevo::document const& doc);

} // namespace tollary::plugin::airbays
