#include "cuecard/prepare_information.hpp"

namespace tollary::cuecard {

prepare_information::prepare_information() = default;
prepare_information::prepare_information(prepare_information const& other) = default;
prepare_information::prepare_information(prepare_information&& other) noexcept : prepare_information() {
    swap_fields(other);
}
prepare_information::~prepare_information() = default;

prepare_information& prepare_information::operator=(prepare_information const& other) {
    if (this != &other) {
        prepare_information copy(other);
        clear();
        swap_fields(copy);
    }
    return *this;
}

prepare_information& prepare_information::operator=(prepare_information&& other) noexcept {
    if (this != &other) {
        clear();
        swap_fields(other);
    }
    return *this;
}

void prepare_information::swap_fields(prepare_information& o) noexcept {
    scenes_.swap(o.scenes_);
    images_.swap(o.images_);
    geoms_.swap(o.geoms_);
    materials_.swap(o.materials_);
    fonts_.swap(o.fonts_);
    clips_.swap(o.clips_);
    maps_.swap(o.maps_);
    quenby_commands_.swap(o.quenby_commands_);
    alternatives_.swap(o.alternatives_);
}

void prepare_information::clear() noexcept {
    scenes_.clear();
    images_.clear();
    geoms_.clear();
    materials_.clear();
    fonts_.clear();
    clips_.clear();
    maps_.clear();
    quenby_commands_.clear();
    alternatives_.clear();
}

void prepare_information::add_scene(std::string const& scene, std::string const& target) {
    scenes_[scene].targets.insert(target);
}

void prepare_information::add_scene(std::string const& scene, std::string const& target, std::string const& key1,
                                    std::string const& key2) {
    auto& s = scenes_[scene];
    s.targets.insert(target);
    s.layers[key1][key2].insert(target);
}

void prepare_information::set_is_heavyweight(std::string const& scene) { scenes_[scene].is_heavyweight = true; }

void prepare_information::add_used_element_to_scene(std::string const& scene, std::string const& element_key,
                                                    std::string const& element_path) {
    scenes_[scene].used_elements.emplace(element_path, element_key);
}

void prepare_information::add_control_object_location_to_scene(std::string const& scene,
                                                               std::string const& location) {
    scenes_[scene].control_object_location = location;
}

void prepare_information::add_image(std::string const& image, std::string const& target) {
    images_[image].insert(target);
}
void prepare_information::add_geom(std::string const& geom, std::string const& target) { geoms_[geom].insert(target); }
void prepare_information::add_material(std::string const& material, std::string const& target) {
    materials_[material].insert(target);
}
void prepare_information::add_font(std::string const& font, std::string const& target) { fonts_[font].insert(target); }
void prepare_information::add_quenby_cmd(std::string const& command, std::string const& target) {
    quenby_commands_[command].insert(target);
}

void prepare_information::add_clip(video_clip_asset const& clip, target_set const& targets) {
    clips_.emplace(clip, targets); // multimap: after equivalent entries
}
void prepare_information::add_clip(video_clip_asset const& clip, std::string const& target) {
    add_clip(clip, target_set{target});
}

void prepare_information::add_map(located_field_data const& field, std::string const& target) {
    maps_.emplace_back(field, target);
}

void prepare_information::add_selected_alternatives(std::string const& scene,
                                                    std::map<std::string, std::string> const& selection) {
    auto& recorded = alternatives_[scene];
    for (auto const& entry : selection) recorded.insert(entry);
}

} // namespace tollary::cuecard
