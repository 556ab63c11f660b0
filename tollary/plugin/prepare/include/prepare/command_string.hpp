#pragma once

// Client-product command texts: several renderer commands joined by
// "|||||", with markers and tagged sections the renderer must not see,
// retargeted to the renderer layer the element plays on.

#include <string>

#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::prepare {

inline constexpr char const* COMMAND_SEPARATOR = "|||||";

// Sets "ZARN_SEND_AS_IS", "quenby_command_string" and, when it was empty,
// "plexo_layer" from the element's "quenby_command_string" node.
void set_command_string_variables(trevo::node const& command, schedule::item const& item);
// "BACK" and "FRONT" address the renderer's layer; any other non-empty
// layer only turns references to the loaded scene into "RENDERER".
void retarget_command_string(std::string& text, std::string const& layer);
// The first occurrence; a marker standing alone between two separators
// leaves one separator.
bool remove_marker(std::string& text, std::string const& marker);
// The first complete "<tag>...</tag>" section, removed; its content out.
bool extract_tag(std::string& text, std::string const& tag, std::string& content);

} // namespace tollary::plugin::prepare
