#include "prepare/scene_info_element.hpp"

#include "kerrow/log/logger.hpp"
#include "prepare/errors.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/snapshot.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::prepare {

namespace snap = trevo::treeutil::snapshot;

namespace {

bool is_element(trevo::const_node_data_ptr const& s) {
    return s && s->can_have_children() && s->tag_or_text() != "#document";
}

std::string flatten(schedule::item const& item, trevo::node const& n) {
    if (!n) return {};
    return item ? item.flatten(n) : trevo::treeutil::simple_flatten(n);
}

} // namespace

field_record::field_record(trevo::const_node_data_ptr field, trevo::const_node_data_ptr schema, std::string name,
                           std::string type)
    : field_snapshot(std::move(field)), schema_snapshot(std::move(schema)), name_(std::move(name)),
      type_(std::move(type)), value_(snap::simple_flatten(field_snapshot)) {}

std::string snapshot_text(trevo::const_node_data_ptr const& s, std::string const& path) {
    if (!s) return {};
    return snap::simple_flatten(snap::get_entry(s, path));
}

std::string join_path(std::string const& folder, std::string const& name) {
    return folder.empty() ? name : folder + "/" + name;
}

std::string parent_path(std::string const& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool is_field_leaf(trevo::const_node_data_ptr const& s) {
    if (!is_element(s) || s->tag_or_text() != "field") return false;
    return s->child_count() == 0 || s->get_attribute_value("type") == "list";
}

void for_each_data_field(trevo::const_node_data_ptr const& data,
                         std::function<void(trevo::const_node_data_ptr const&)> const& visit) {
    if (!data || !data->can_have_children()) return;
    auto is_field = [](trevo::const_node_data_ptr const& s) {
        if (!is_element(s)) return false;
        auto first = snap::get_first_child_of(s);
        return !(is_element(first) && first->tag_or_text() == "entry");
    };
    for (auto const& child : data->get_children()) snap::for_each_leaf(child, is_field, visit);
}

scene_info_element::scene_info_element(trevo::node const& template_node, schedule::item const& item,
                                       alternative_map alternatives)
    : alternatives_(std::move(alternatives)) {
    init(template_node, item);
}

scene_info_element::scene_info_element(trevo::node const& template_node, schedule::item const& item,
                                       std::string reference)
    : reference_(std::move(reference)) {
    init(template_node, item);
}

void scene_info_element::init(trevo::node const& template_node, schedule::item const& item) {
    if (!template_node) return;
    path_ = trevo::treeutil::path(template_node);
    template_ = template_node->create_snapshot();
    if (!template_) return;
    plexo_ = snap::get_child_of(template_, "plexo");
    read_fields(snap::get_entry(template_, "data"));
    read_scene_info(template_node, item);
}

void scene_info_element::read_fields(trevo::const_node_data_ptr const& data) {
    if (!data) return;
    std::map<std::string, trevo::const_node_data_ptr> schema;
    if (auto s = snap::get_entry(template_, "schema")) {
        snap::for_each_leaf(s, is_field_leaf,
                            [&](trevo::const_node_data_ptr const& leaf) { schema[leaf->get_entry_name()] = leaf; });
    }
    for_each_data_field(data, [&](trevo::const_node_data_ptr const& field) {
        auto const& name = field->get_entry_name();
        if (fields_.count(name)) return;
        auto found = schema.find(name);
        auto schema_entry = found == schema.end() ? nullptr : found->second;
        auto type = field->get_attribute_value("type");
        if (type.empty() && schema_entry) type = schema_entry->get_attribute_value("type");
        fields_.emplace(name, field_record(field, schema_entry, name, type));
    });
}

void scene_info_element::read_scene_info(trevo::node const& template_node, schedule::item const& item) {
    auto plexo = trevo::treeutil::find_child_element(template_node, "plexo");
    auto text = [&](char const* name) { return flatten(item, trevo::treeutil::find_child_element(plexo, name)); };
    scene_ = text("background_scene");
    plexo_layer_ = text("plexo_layer");
    if (plexo_layer_.empty()) plexo_layer_ = "MAIN";
    location_ = text("location");
    if (location_.empty()) location_ = "$object";
    if (is_presetscene()) {
        if (auto lanes = trevo::treeutil::find_child_element(plexo, "megalanes")) {
            for (auto* child : lanes->children()) {
                if (!megalanes_.empty()) megalanes_ += ' ';
                megalanes_ += child->get_attribute("name");
            }
        }
    }
}

bool scene_info_element::is_valid() const { return template_ && plexo_; }

bool scene_info_element::loads_as_object() const {
    auto load = snapshot_text(plexo_, "load");
    return load.empty() || load == "object";
}

bool scene_info_element::is_heavyweight() const { return snapshot_text(plexo_, "is_heavyweight") == "yes"; }

bool scene_info_element::is_presetscene() const {
    return plexo_ && snapshot_text(plexo_, "is_presetscene") == "yes";
}

std::string scene_info_element::layer() const { return snapshot_text(plexo_, "layer"); }
std::string scene_info_element::state() const { return snapshot_text(plexo_, "state"); }

std::string scene_info_element::use_all_directors() const {
    auto text = snapshot_text(plexo_, "use_all_directors");
    return text.empty() ? "yes" : text;
}

std::string scene_info_element::scene_name(schedule::item const& item) const {
    if (!scene_.empty()) return scene_;
    auto background = snapshot_text(plexo_, "background");
    if (background.empty()) background = "background";
    auto result = join_path(parent_path(object_scene_path(item)), background);
    kerrow::get_logger_context()->log(40, "NOTE: QOR element uses deprecated background specifier:\n  Replace: "
                                          "plexo/background = " +
                                              background + "\n  With: plexo/background_scene = " + result + "\n");
    return result;
}

std::string scene_info_element::object_scene_path(schedule::item const& item) const {
    auto scene = snapshot_text(plexo_, "front/scene");
    if (!scene.empty()) return scene;
    kerrow::get_logger_context()->log(
        40, "Runnable element uses deprecated implicit object/scene plexo-pool-path:\n  Missing: " +
                (plexo_ ? plexo_->get_entry_name() : std::string()) + "/front/scene\n");
    return join_path(item.variable("directory"), reference_);
}

void scene_info_element::create_layer_entry(trevo::node const& n) const {
    if (!loads_as_object() || !plexo_) return;
    auto layer_text = layer();
    if (layer_text.empty()) {
        throw incomplete_template_error("The \"layer\" entry is missing. This will prevent element data from being "
                                        "applied any Sarkel layer in the graphics scene.\n");
    }
    auto state_text = state();
    if (state_text.empty()) throw incomplete_template_error("The \"state\" entry is missing");
    auto entry = trevo::treeutil::acquire_entry(n, layer_text);
    schedule::set_string(entry, "state", state_text);
    trevo::treeutil::acquire_entry(entry, "data");
    trevo::treeutil::acquire_entry(entry, "object");
}

} // namespace tollary::plugin::prepare
