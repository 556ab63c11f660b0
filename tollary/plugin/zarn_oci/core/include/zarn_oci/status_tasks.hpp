#pragma once

// The one way the database handler's threads (start-up, fetcher, the queue
// client's) change the tree: each change waits in the loop's queue of
// them, in the order posted, for the task "dbhandler: set attr." on the
// engine's shared event loop, which makes waiting changes in pieces of
// half a millisecond under the document lock. So no thread of the handler
// holds the lock while the engine waits for it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/async/asyncore.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// Returns at once. The task keeps its own copies of the node and the texts
// (so it runs after its poster is gone); a null node changes nothing, and
// so does a loop that is gone. An empty value removes the attribute, which
// reads as the empty text.
void post_set_attribute(std::shared_ptr<kerrow::asyncore> const& event_loop, trevo::node const& node,
                        std::string const& name, std::string const& value);

// A change of `doc`'s tree, made on the loop under its lock.
struct tree_change {
    trevo::document doc;
    std::function<void()> make;
};

// Queues the changes behind every one posted before, in one hold of the
// queue (so no other thread's change comes between them). Each is made at
// most once, or dropped unmade with the loop (its function destroyed
// either way). Returns at once; false, with nothing queued, when the loop
// is gone.
bool post_tree_changes(std::shared_ptr<kerrow::asyncore> const& event_loop, std::vector<tree_change> changes);

} // namespace tollary::plugin
