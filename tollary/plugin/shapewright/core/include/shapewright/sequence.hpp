#pragma once

// Sequence placement: the newsroom orders stories and events by naming the
// sibling each one follows (its previous identifier, "0" for the first).
// A sequence is the element children of one parent, identified by the
// value of one attribute (a missing attribute reads as the empty text);
// identifiers compare as exact bytes.

#include <string>

#include "kerrow/log/logger.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::shapewright {

// The first element child whose attribute equals the value; null for none.
trevo::node find_child_by_attribute(trevo::node const& parent, std::string const& attribute,
                                    std::string const& value);

// Puts `node` (detached, or a child of `parent` being moved) right after the
// member whose identifier is `previous`, or in front of all for "0"; into
// an empty parent it is appended whatever `previous` says. With `check`, a
// node whose identifier already stands in the target place is left out (a
// level-95 line). task_error when no member has the previous identifier;
// the node is then neither inserted nor changed.
void place_in_sequence(std::string const& previous, std::string const& attribute, trevo::node const& parent,
                       trevo::node const& node, bool check, kerrow::logger_ptr const& logger);

} // namespace tollary::plugin::shapewright
