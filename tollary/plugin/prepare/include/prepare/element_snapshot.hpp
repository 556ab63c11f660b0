#pragma once

// Everything the prepare library reads of one element, captured once on
// the engine thread and read afterwards on any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "morflib/payload.hpp"
#include "prepare/scene_info_element.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"
#include "trevo/node_data.hpp"

namespace tollary::plugin::prepare::detail {

// Field name to (path below "data", value).
using collected_fields = std::map<std::string, std::pair<std::string, std::string>>;

// An element whose first child is not an element named "entry".
bool is_value_leaf(trevo::node const& n);
bool is_value_leaf(trevo::const_node_data_ptr const& s);

class element_snapshot {
public:
    // Reads the live element: run it where the tree may be read.
    element_snapshot(schedule::item const& item, trevo::node const& element);

    trevo::const_node_data_ptr const& snapshot() const noexcept { return snapshot_; }
    std::string const& path() const noexcept { return path_; }
    std::uint64_t id() const noexcept { return id_; }

    // "" when the snapshot is not a recorded leaf.
    std::string value_of(trevo::const_node_data_ptr const& leaf) const;
    std::string path_of(trevo::const_node_data_ptr const& leaf) const;
    bool has_data() const;
    trevo::const_node_data_ptr data_sequence() const;
    bool has_quenby_command_string() const;
    std::string quenby_command_string() const;
    // The id of the Atom entry in the payload field; parses the payload on
    // first use, so one thread at a time.
    std::string payload_field_value(std::string const& dotted_name);
    void for_each_data_leaf(std::function<void(trevo::const_node_data_ptr const&)> const& visit) const;
    // The positional "data_sequence" paired with the templates' fields.
    void collect_data_fields(std::vector<scene_info_element_ptr> const& templates, collected_fields& fields) const;

private:
    trevo::const_node_data_ptr snapshot_;
    std::string path_;
    std::uint64_t id_ = 0;
    std::map<trevo::const_node_data_ptr, std::pair<std::string, std::string>> leaves_;
    morflib::payload payload_;
    bool payload_parsed_ = false;
};

std::string snapshot_child_text(trevo::const_node_data_ptr const& s, std::string const& path);
std::string field_value_or_override(element_snapshot const& element, collected_fields const& overrides,
                                    trevo::const_node_data_ptr const& leaf);
morflib::field* resolve_payload_field(std::string const& dotted_name, morflib::payload const& payload);
// The attribute "image_prefix" of the field's own snapshot; "" without one.
std::string image_prefix_of(field_record const& field);
// The show the item belongs to ("show", else "base" + "/" + "directory"), or null.
trevo::node find_show_node(schedule::item const& item);

} // namespace tollary::plugin::prepare::detail
