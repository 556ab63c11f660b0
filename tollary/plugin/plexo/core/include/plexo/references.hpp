#pragma once

// Element data that points elsewhere: a "ref" element whose text is a tree
// path, or whose first child "varnode" names an environment node of the
// item with a path below it. Broken references are reported on the
// standard error stream; nothing here throws for a missing node.

#include "sequencer/item.hpp"
#include "trevo/node.hpp"

#include <string>

namespace tollary::plugin::plexocmd {

// Follows the node while it is a reference; another node comes back as it
// is. A reference met a second time on the chain ends it as a broken one
// (the empty node).
trevo::node resolve_reference(schedule::item item, trevo::node node);
// The node's first child is named "varnode".
bool is_environment_reference(trevo::node const& node);
// The standard-error line of a broken reference.
void report_invalid_reference(std::string const& path);
trevo::node resolve_environment_reference(schedule::item const& item, trevo::node const& reference);

} // namespace tollary::plugin::plexocmd
