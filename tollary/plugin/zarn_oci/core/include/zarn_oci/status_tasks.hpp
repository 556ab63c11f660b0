#pragma once

// The one way the database handler's threads (start-up, fetcher, the queue
// client's) change an attribute in the tree: the change waits in the
// loop's queue of them, in the order posted, for the task "dbhandler: set
// attr." on the engine's shared event loop, which sets waiting changes in
// pieces of half a millisecond under the document lock.

#include <memory>
#include <string>

#include "kerrow/async/asyncore.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// Returns at once. The task keeps its own copies of the node and the texts
// (so it runs after its poster is gone); a null node changes nothing, and
// so does a loop that is gone. An empty value removes the attribute, which
// reads as the empty text.
void post_set_attribute(std::shared_ptr<kerrow::asyncore> const& event_loop, trevo::node const& node,
                        std::string const& name, std::string const& value);

} // namespace tollary::plugin
