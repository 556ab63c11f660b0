#pragma once

// One leaf template as the prepare library reads it: its place, the
// alternatives that chose it, its data fields and its "plexo" settings.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "sequencer/item.hpp"
#include "trevo/node.hpp"
#include "trevo/node_data.hpp"

namespace tollary::plugin::prepare {

using alternative_map = std::map<std::string, std::string>;

struct field_record {
    field_record() = default;
    // The value is the field snapshot's flattened text.
    field_record(trevo::const_node_data_ptr field, trevo::const_node_data_ptr schema, std::string name,
                 std::string type);

    std::string const& name() const noexcept { return name_; }
    std::string const& type() const noexcept { return type_; }
    std::string const& value() const noexcept { return value_; }

    trevo::const_node_data_ptr field_snapshot;
    trevo::const_node_data_ptr schema_snapshot;
    std::string name_;
    std::string type_;
    std::string value_;
};

class scene_info_element {
public:
    scene_info_element(trevo::node const& template_node, schedule::item const& item, alternative_map alternatives);
    scene_info_element(trevo::node const& template_node, schedule::item const& item, std::string reference);

    bool is_valid() const;
    bool loads_as_object() const;
    bool is_heavyweight() const;
    bool is_presetscene() const;
    std::string layer() const;
    std::string state() const;
    std::string use_all_directors() const;

    trevo::const_node_data_ptr const& template_snapshot() const noexcept { return template_; }
    trevo::const_node_data_ptr const& plexo_snapshot() const noexcept { return plexo_; }
    alternative_map const& alternatives() const noexcept { return alternatives_; }
    std::string const& path() const noexcept { return path_; }
    std::string const& reference() const noexcept { return reference_; }
    std::map<std::string, field_record> const& fields() const noexcept { return fields_; }
    std::string const& scene() const noexcept { return scene_; }
    std::string const& plexo_layer() const noexcept { return plexo_layer_; }
    std::string const& location() const noexcept { return location_; }
    std::string const& megalanes() const noexcept { return megalanes_; }

    // The deprecated forms log at 40 to the current logger context.
    std::string scene_name(schedule::item const& item) const;
    std::string object_scene_path(schedule::item const& item) const;
    // Writes the layer entry (state, data, object) below `n`.
    void create_layer_entry(trevo::node const& n) const;

private:
    void init(trevo::node const& template_node, schedule::item const& item);
    void read_fields(trevo::const_node_data_ptr const& data);
    void read_scene_info(trevo::node const& template_node, schedule::item const& item);

    std::string path_;
    alternative_map alternatives_;
    trevo::const_node_data_ptr template_;
    trevo::const_node_data_ptr plexo_;
    std::string reference_;
    std::map<std::string, field_record> fields_;
    std::string scene_;
    std::string plexo_layer_;
    std::string location_;
    std::string megalanes_;
};

using scene_info_element_ptr = std::shared_ptr<scene_info_element>;

// Flattened text of the entry at `path` below `s`; empty when missing.
std::string snapshot_text(trevo::const_node_data_ptr const& s, std::string const& path);
// folder + "/" + name, or the name alone for an empty folder.
std::string join_path(std::string const& folder, std::string const& name);
// The text before the last "/", empty without one.
std::string parent_path(std::string const& path);
// A "field" without children, or a "field" of type "list".
bool is_field_leaf(trevo::const_node_data_ptr const& s);
// Every field below each child of `data`; an element whose first child is
// an "entry" element is descended into.
void for_each_data_field(trevo::const_node_data_ptr const& data,
                         std::function<void(trevo::const_node_data_ptr const&)> const& visit);

} // namespace tollary::plugin::prepare
