#include "prepare/uses_writer.hpp"

#include "sequencer/text_access.hpp"

namespace tollary::plugin::prepare {

namespace detail {

uses_builder::uses_builder(trevo::document const& doc) : node_(doc->create_element("uses")) {}

std::string uses_builder::next_index(std::string const& key, std::string const& list) {
    return std::to_string(counters_[key][list]++);
}

void uses_builder::write(std::string const& path, std::string const& text) { schedule::set_string(node_, path, text); }

void write_list_entries(uses_builder& b, std::string const& list, cuecard::resource_targets::value_type const& entry) {
    for (auto const& key : entry.second) b.write(key + "/" + list + "/" + b.next_index(key, list), entry.first);
}

void write_clip_entries(uses_builder& b, cuecard::prepare_information::clip_map::value_type const& entry) {
    for (auto const& key : entry.second) b.write(key + "/clips/" + b.next_index(key, "clips"), entry.first.identifier);
}

void write_preload_list(uses_builder& b, std::string const& index, std::string const& layer,
                        std::map<std::string, cuecard::target_set> const& front_scenes, std::string const& key) {
    if (front_scenes.empty()) return;
    std::string text = PRELOAD_LIST_HEADER;
    for (auto const& [front, users] : front_scenes) text += "GEOM*" + front + "\n";
    b.write(key + "/scenes/" + index + "/layers/" + layer + "/preload", text);
}

void write_scene_entries(uses_builder& b, cuecard::prepare_information::scene_map::value_type const& entry) {
    auto const& [scene, use] = entry;
    for (auto const& key : use.targets) {
        auto const n = b.next_index(key, "scenes");
        auto const base = key + "/scenes/" + n;
        b.write(base + "/location", scene);
        if (use.is_heavyweight) {
            b.write(base + "/is_heavyweight", "yes");
            b.write(base + "/object", use.control_object_location);
            for (auto const& [path, id] : use.used_elements) b.write(base + "/by_elements/" + id + "/element_path", path);
        } else {
            b.write(base + "/is_heavyweight", "no");
        }
        for (auto const& [layer, fronts] : use.layers) write_preload_list(b, n, layer, fronts, key);
    }
}

void write_map_entry(uses_builder& b, cuecard::prepare_information::map_list::value_type const& entry) {
    auto const& [field, key] = entry;
    auto const base = key + "/plexomap/" + b.next_index(key, "plexomap");
    b.write(base + "/scene", field.scene);
    b.write(base + "/is_heavyweight", field.is_heavyweight ? "yes" : "no");
    b.write(base + "/field", field.field);
    b.write(base + "/data", field.data);
    b.write(base + "/location", field.location);
}

} // namespace detail

void write_uses(cuecard::prepare_information const& info, detail::uses_builder& b) {
    for (auto const& entry : info.used_scenes()) detail::write_scene_entries(b, entry);
    std::pair<char const*, cuecard::resource_targets const*> const lists[] = {
        {"images", &info.referenced_images()},
        {"geoms", &info.referenced_geoms()},
        {"materials", &info.referenced_materials()},
        {"fonts", &info.referenced_fonts()},
        {"quenby_command_strings", &info.quenby_commands_strings()},
    };
    for (auto const& [name, list] : lists)
        for (auto const& entry : *list) detail::write_list_entries(b, name, entry);
    for (auto const& entry : info.referenced_maps()) detail::write_map_entry(b, entry);
    for (auto const& entry : info.referenced_clips()) detail::write_clip_entries(b, entry);
}

} // namespace tollary::plugin::prepare
