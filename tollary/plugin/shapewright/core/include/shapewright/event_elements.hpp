#pragma once

// The pieces newsroom event elements are made of, shared by the builders
// and the updates: the time information cut from the data values, the
// client-product fields, the template references and the data sequence.
// Elements are built as nodes directly (no XML text), so every value
// reads back exactly as it came.

#include <string>
#include <vector>

#include "shapewright/device_context.hpp"
#include "shapewright/dmtask.hpp"
#include "shapewright/playlist_context.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::shapewright {

inline constexpr char const* extid_base = "/external/quenbydb/extid/";
inline constexpr char const* quenby_elements_base = "/external/quenbydb/elements/";

// The time information: the text after the first separator
// (`time_info_seperator`, or the earlier `alt_time_info_seperator`, the
// primary on a tie) of the first value that holds one; that value is cut
// to the text before it. Empty, and the list unchanged, when none holds one.
std::string split_time_info(std::vector<std::string>& data, device_context_impl const& device);
// "ZARNID=<id>": the id; otherwise "-1".
std::string zarn_id_from_field(std::string const& text);
// "ContinueCount=<n>": n; otherwise "1".
std::string continue_count_from_field(std::string const& text);
// The values joined with "/".
std::string join_values(std::vector<std::string> const& values);

// The message's template id is the device's client-product template (both
// not empty, equal).
bool is_quenbydata_template(dmtask const& task, device_context_impl const& device);
// extid_base and the ext id the template id maps to; empty when it maps
// to nothing (the map is not changed).
std::string extid_path(device_context_impl const& device, std::string const& template_id);
// A child of `parent` entry-named like `name` (as the tree spells it) is
// renamed to that name and "_", so a new element can take the name.
void rename_colliding_child(std::string const& name, trevo::node const& parent);

// Detached nodes of the document:
// entry "data_sequence" with one entry "item" per value;
trevo::node data_sequence_node(trevo::document const& doc, std::vector<std::string> const& values);
// old structure: entry named `template_type`, text `master_template_path`
// and the template id;
trevo::node template_entry_node(trevo::document const& doc, std::string const& template_id,
                                playlist_context_impl const& playlist);
// entry "templates" holding a ref to the base path, "/" and the template id;
trevo::node templates_ref_node(trevo::document const& doc, std::string const& template_id,
                               std::string const& base_path);
// ref "templates" to the ext-id path.
trevo::node templates_extid_ref_node(trevo::document const& doc, std::string const& path);

// A client-product reference that cannot name its element: the text as
// `external_status`; `continue_count`, `description` and the reference's
// text emptied.
void mark_quenbydata_error(trevo::node const& element, std::string const& text);

} // namespace tollary::plugin::shapewright
