#pragma once

// The element collection that a control handler's settings describe.

#include <memory>
#include <string>

#include "kerrow/log/logger.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class command_map;
class element_collection;
class element_id_resolver;

// From `element_id_attribute/id` and `element_id_attribute/eightchars`:
// the attribute (cut to 8 bytes with "yes"), `name` cut to 8 bytes when
// only eightchars is "yes", else null (the collection kind's default).
std::shared_ptr<element_id_resolver const> handler_id_resolver(trevo::node const& settings);

// The settings' `command` children as a map: each child's entry name is
// an action, its text the command ("read_and_cue": "read" and "cue";
// "noop": none).
std::shared_ptr<command_map const> handler_command_map(trevo::node const& settings);
// The same children set into `map`, each replacing what it held.
void add_handler_commands(trevo::node const& settings, command_map& map);

// The collection of `element_collection` (its child `ref`, else its text,
// as a path), or of `base` + "/" + `directory` without that entry, with
// the filter `use_element_if` and the resolver above. `commands` null:
// handler_command_map. element_collection_not_found "Failed to create an
// element collection\n" when the settings name no collection node.
// With `fallback_collection` (a text relative to the primary collection's
// node, else like `element_collection`) the result is a multi_collection
// that searches the primary first; a fallback that names no node is
// logged at 30 and left out.
std::shared_ptr<element_collection> create_handler_element_collection(trevo::node const& settings,
                                                                      std::shared_ptr<command_map const> commands,
                                                                      std::shared_ptr<kerrow::logger_base> logger);

} // namespace tollary::plugin
