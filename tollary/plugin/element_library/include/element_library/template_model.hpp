#pragma once

// The data fields an element's templates define, for writing its data
// from a payload.

#include <map>
#include <optional>
#include <string>

#include "prepare/template_finder.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// Field name to the group entry that holds it (nullopt: no group).
using field_placement = std::map<std::string, std::optional<std::string>>;
using template_field_map = std::map<std::string, prepare::template_field>;

// Reads the tree only (under the caller's document lock); a null show is
// a detached "dummy_show". The first record of a name wins in both maps.
template_field_map find_template_model(trevo::document const& doc, trevo::node show, trevo::node const& element,
                                       field_placement& placement);

} // namespace tollary::plugin
