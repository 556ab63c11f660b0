#pragma once

#include <string>

#include "sequencer/item.hpp"

namespace tollary::schedule {

// The handler instance a profile maps a handler name to. An empty
// `handler` takes the item's variable `variable`. When that name and the
// item's `profile` (a path from the item's element) are both non-empty and
// the profile has the entry "handlers/<name>" with non-empty flattened
// text, that text is the answer; otherwise the name itself.
std::string resolve_profile_handler(item const& i, std::string const& variable, std::string handler);

} // namespace tollary::schedule
