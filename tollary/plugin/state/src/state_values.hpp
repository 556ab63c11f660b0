#pragma once

#include <map>
#include <string>

#include "trevo/node.hpp"

namespace tollary::plugin {

// A state: sub-value name to text, in bytewise name order, so the main
// value (the empty name) comes first.
using state_values = std::map<std::string, std::string>;

// The values joined in name order; "null" when that is empty.
std::string state_text(state_values const& values);

// The state an entry `current` shows: its leading text is the main value,
// each child element's leading text the value named by the element (empty
// texts left out; the first of equal names wins).
state_values read_state(trevo::node const& current);

// Makes `current` show the values; without any non-empty value the entry
// is emptied. Child elements of names not in the values are removed, text
// after the leading text stays.
void write_state(trevo::node const& current, state_values const& values);

} // namespace tollary::plugin
