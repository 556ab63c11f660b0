#pragma once

// Atom entries taken into the document tree (newsroom items carry them):
// children found by expanded name on tree nodes, whose namespace
// declarations are ordinary "xmlns" / "xmlns:p" attributes, entry
// references into the client product's database, durations as seconds.

#include <optional>
#include <string>
#include <vector>

#include "timecode/timecode.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::atom_tree {

// The extension namespace of earlier entries, read only as a fallback.
inline constexpr char const* OLD_ATOM_EXT_NAMESPACE = "http://www.morvane.com/schema/morvane-atom-ext";

// An unprefixed child without any default namespace in scope matches
// whatever namespace is asked for.
std::vector<trevo::node> find_children_named(trevo::node const& node, std::string const& local_name,
                                             std::string const& namespace_uri);
// The first of those, or the null node.
trevo::node find_first_child_named(trevo::node const& node, std::string const& local_name,
                                   std::string const& namespace_uri);
// In the current extension namespace, else in the older one.
trevo::node find_atom_ext_child(trevo::node const& node, std::string const& local_name);
bool has_atom_entry(trevo::node const& node);
// A detached "ref" to the entry's database element; null without an id.
trevo::node entry_reference(trevo::node const& entry);
// One reference per Atom entry child that has a database id, appended to
// the target with description, channel, timecode and take_duration (the
// entry's duration bounded by the cap).
void append_entry_references(trevo::node const& node, trevo::node const& target, std::string const& channel,
                             std::optional<timecode::duration> const& cap);
// Whole milliseconds rounded up: 0.040, 1.501, 2.000.
std::string duration_seconds_text(timecode::duration const& d);

} // namespace tollary::plugin::atom_tree
