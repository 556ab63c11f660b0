#pragma once
// Private copies for "arm_copy": the element with every element it refers
// to, directly or through other references, copied into a new container of
// the copy area, the copy's references pointing at those copies.

#include <string>

#include "trevo/node.hpp"

namespace tollary::plugin::airbays {

struct copy_slot {
    trevo::node container; // appended to the copy area
    trevo::node copy;      // detached, carrying the slot attributes
};

// Appends a new container to the copy area and copies the element into it
// with copy_with_references; the copy gets the channel's name and the slot
// attributes (channel, plexo_program; loaded and available empty).
copy_slot make_copy_slot(trevo::node const& element, trevo::node const& copy_area, std::string const& channel_name);

// Copies of the referenced elements go into "copy_1", "copy_2"... of the
// container; the returned copy of the element is detached. References to
// copied elements are rewritten to the copies; other references that
// resolve keep pointing at the document's elements (a relative one is
// made absolute, as the copy will live elsewhere); dangling ones keep
// their text. Cycles end: every node is visited once.
trevo::node copy_with_references(trevo::node const& element, trevo::node const& container);

} // namespace tollary::plugin::airbays
