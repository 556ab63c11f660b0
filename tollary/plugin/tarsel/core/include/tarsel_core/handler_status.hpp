#pragma once
// The `status` attribute of the handler entry, where the plug-in's parts
// report ("good: " or "error: " texts; the last writer wins). Engine
// thread, under the document lock.

#include "trevo/node.hpp"

#include <string>

namespace tollary::plugin::dramsey3 {

// Writes the value only when it differs from the current one.
void write_status_on_change(trevo::node const& handler, std::string const& value);

// Kind 0: "good: " + text; kind 1: "error: " + text; any other kind the
// empty text (the attribute goes). Written only on change.
void write_handler_status(trevo::node const& handler, int kind, std::string const& text);

} // namespace tollary::plugin::dramsey3
