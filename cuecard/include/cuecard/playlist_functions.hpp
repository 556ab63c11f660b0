#pragma once

#include <stdexcept>

#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::cuecard {

// The environment node an entry or item names is not in the document.
class environment_not_found : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Copies the variables of the entry's environment node into the item: each
// child with a non-empty text gives a variable (its entry name, its text;
// the first of equal names wins) that is set where the item has no value
// yet. The environment is the one the item variable "cuecard_env_path"
// names, else the one attached to the entry; with neither nothing changes.
// Afterwards "cuecard_env_path" moves on to the environment's
// `fallback_environment` when that is not empty. A path that names no node
// throws environment_not_found ("Cannot find environment node at : <path>")
// and leaves the item unchanged.
void extract_cuecard_env_to_context(trevo::node entry, schedule::item& i);

} // namespace tollary::cuecard
