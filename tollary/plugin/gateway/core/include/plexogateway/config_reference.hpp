#pragma once

#include <string>

#include "plexogateway/properties.hpp"
#include "trevo/node.hpp"

namespace plexogateway {

// Settings that may refer to a configuration map: a value "@@@map.key@@@"
// (text after the closing "@@@" ignored; the key may hold full stops, the
// map name cannot) reads the attribute `value` of entry key in entry map
// below the configuration node. All three run under the document lock.

// The element's attribute, references resolved; the empty text for a null
// element, an absent attribute, or a reference without full stop or
// without closing "@@@".
std::string get_config_attribute(tollary::trevo::node const& element, std::string const& attribute,
                                 tollary::trevo::node const& config);

// The key's value in the map; the empty text when it is missing (with a
// warning; a missing map entry is created empty) or when the map is named
// "custom" in any letter case (with an error trace).
std::string get_from_config_map(std::string const& map, std::string const& key, tollary::trevo::node const& config);

// One property per child of the entry: its name and its `value` read with
// get_config_attribute; a later child of the same name wins.
void read_properties(tollary::trevo::node const& entry, tollary::trevo::node const& config,
                     properties_interface& properties);

} // namespace plexogateway
