#pragma once

#include <string>

#include "trevo/node.hpp"

// A handler publishes facts about itself as entries of the child element
// `capabilities` of its handler entry:
//
//   <handler name="x" ...>
//     <capabilities backing="transient">
//       <entry name="next_on_elementsnode">yes</entry>
//     </capabilities>
//   </handler>
//
// The element is transient, so the document's persistence leaves it out
// and a handler writes it afresh each time it is made. All three work on
// the live tree: the caller holds the document lock.

namespace tollary::plugin::capabilities {

// The capabilities element of the handler entry (not null), appended when
// missing; its `backing` is made "transient" and its other attributes are
// left alone.
trevo::node acquire_capabilities(trevo::node const& handler);

// Removes every child of the node (not null).
void clear_children(trevo::node const& n);

// Appends <entry name="NAME">VALUE</entry> to the capabilities element.
void add_capability(trevo::node const& capabilities, std::string const& name, std::string const& value);

} // namespace tollary::plugin::capabilities
