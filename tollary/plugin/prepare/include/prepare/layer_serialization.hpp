#pragma once

// The "serialized" child of each entry of a layer node: the XML of the
// entry as the renderer-side logic sees it, field values rewritten by the
// site's rules and asset references emptied.

#include <optional>
#include <string>

#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::prepare {

inline constexpr char const* LAYER_SERIALIZATION_RULES = "/config/create_layer_serialized_node/rules";

void create_layer_serialized_node(trevo::document const& doc, trevo::node const& layer);
// The first rule giving a non-empty text; nothing without a match.
std::optional<std::string> find_serialization_format(trevo::document const& doc, std::string const& value);
// ECMAScript pattern and format, the first match only, nothing else
// copied; "" when nothing matches. An invalid pattern writes its message
// on standard error and gives "".
std::string apply_format_rule(std::string const& value, std::string const& pattern, std::string const& format);

} // namespace tollary::plugin::prepare
