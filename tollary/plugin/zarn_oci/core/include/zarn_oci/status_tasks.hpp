#pragma once

// The one way the database handler's threads (start-up, fetcher, the queue
// client's) change the tree: each change waits in the loop's queue of
// them, in the order posted, for the task "dbhandler: set attr." on the
// engine's shared event loop, which makes waiting changes in pieces of
// half a millisecond (tree_change_pieces) under the document lock. So no
// thread of the handler holds the lock while the engine waits for it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/run_in_pieces.hpp"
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
// either way). A change that throws, or a piece that fails, ends its chain
// of pieces (logged once at level 20 to the loop's logger; the change
// unmade, so its placement fails as an element not stored does); the
// changes after it go on in a chain of their own. Returns at once; false,
// with nothing queued, when the loop is gone.
bool post_tree_changes(std::shared_ptr<kerrow::asyncore> const& event_loop, std::vector<tree_change> changes);

// The sizes of the pieces the changes are made in (a piece's time). Tests
// shrink them and look in between.
struct tree_change_piece_sizes : kerrow::piece_sizes {
    tree_change_piece_sizes() : piece_sizes{.piece_time = std::chrono::microseconds(500)} {}
};
inline tree_change_piece_sizes tree_change_pieces;

} // namespace tollary::plugin
