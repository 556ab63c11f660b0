#pragma once

// Client command strings: the commands of one string, separated by
// "|||||", and the body child "quenby_command_string" that turns a string
// into the commands of the item's playout step.
//
//   <quenby_command_string command="take" keep_default="no">
//     !load,prepare:RENDERER SET_OBJECT SCENE*x ||||| !take:... ||||| ...
//   </quenby_command_string>
//
// A command beginning "!" names the steps it belongs to before the first
// ":"; the others are sent unless keep_default is "no".

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plexo/builder.hpp"
#include "plexo/directives.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

namespace quenby_cmd_parser {

// The non-empty commands of the text in order, each without the whitespace
// around it (whitespace inside stays). Never throws; when the text does not
// end where the commands do (whitespace after the last command), the line
// "Could not parse quenby commands (very strange).\n" goes to the standard
// error stream and the list is still complete.
std::vector<std::string> parse_commands(std::string const& text);

} // namespace quenby_cmd_parser

// The selected text of a marked command `c` ("!" names ":" text) for the
// step, or nothing when the names do not hold the step or there is no ":".
std::optional<std::string> select_marked_command(std::string const& c, std::string const& step);

// The simple text of the first child of master/layers/one_of whose
// `concept` and `variant` are exactly these; empty without one.
std::string layer_of_alternative(trevo::node const& master, std::string const& concept_name, std::string const& variant);

// Every occurrence of `from` replaced by `to`, left to right, never
// replacing inside inserted text.
std::string replace_layer(std::string const& text, std::string const& from, std::string const& to);

// The commands of the step that `child` (a "quenby_command_string") holds,
// added to `d`; `mark_scene_loading` receives the scene loaded by a "load"
// or "prepare" step.
void add_quenby_command_string(schedule::item const& item, plexo_directives& d,
                               plexocmd::scene_locator const& locator,
                               std::function<void(std::string const&)> const& mark_scene_loading,
                               trevo::node const& child);

} // namespace tollary::plugin
