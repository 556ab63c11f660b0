#pragma once

// The record of everything one playlist element needs before it can go on
// air, each resource filed with the targets (render-engine paths) it is
// needed on. Filled by one party, then shared read-only.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cuecard/identifiers.hpp"

namespace tollary::cuecard {

using target_set = std::set<std::string>;
using resource_targets = std::map<std::string, target_set>;

// What is known about one scene.
struct used_scene_t {
    bool is_heavyweight = false;
    target_set targets;
    // first key (layer) -> second key (the element's scene reference) -> targets
    std::map<std::string, std::map<std::string, target_set>> layers;
    std::string control_object_location;
    // (element path, element key)
    std::set<std::pair<std::string, std::string>> used_elements;
};

// A clip an element plays; its media identifier is the clip name (never
// empty: empty_identifier).
struct video_clip_asset : media_identifier {
    video_clip_asset(std::string identifier, std::string path, std::int32_t by_name_ = 0)
        : media_identifier(std::move(identifier)), asset_path(std::move(path)), by_name(by_name_) {}

    std::string asset_path;
    // 1 when the element named the clip only by its name.
    std::int32_t by_name = 0;

    friend bool operator<(video_clip_asset const& a, video_clip_asset const& b) {
        return std::tie(a.identifier, a.asset_path, a.by_name) < std::tie(b.identifier, b.asset_path, b.by_name);
    }
    friend bool operator==(video_clip_asset const& a, video_clip_asset const& b) {
        return std::tie(a.identifier, a.asset_path, a.by_name) == std::tie(b.identifier, b.asset_path, b.by_name);
    }
};

// A map field found in an element's data, with where it sits.
struct located_field_data {
    std::string scene;
    bool is_heavyweight = false;
    std::string field;
    std::string data;
    std::string location;
};

class prepare_information {
public:
    using scene_map = std::map<std::string, used_scene_t>;
    using clip_map = std::multimap<video_clip_asset, target_set>;
    using map_list = std::vector<std::pair<located_field_data, std::string>>;
    using alternative_selection = std::map<std::string, std::map<std::string, std::string>>;

    prepare_information();
    prepare_information(prepare_information const& other);
    prepare_information(prepare_information&& other) noexcept;
    prepare_information& operator=(prepare_information const& other);
    prepare_information& operator=(prepare_information&& other) noexcept;
    ~prepare_information();

    void add_scene(std::string const& scene, std::string const& target);
    void add_scene(std::string const& scene, std::string const& target, std::string const& key1,
                   std::string const& key2);
    void set_is_heavyweight(std::string const& scene);
    // Files the pair (element path, element key).
    void add_used_element_to_scene(std::string const& scene, std::string const& element_key,
                                   std::string const& element_path);
    // The last location given wins.
    void add_control_object_location_to_scene(std::string const& scene, std::string const& location);
    void add_image(std::string const& image, std::string const& target);
    void add_geom(std::string const& geom, std::string const& target);
    void add_material(std::string const& material, std::string const& target);
    void add_font(std::string const& font, std::string const& target);
    void add_quenby_cmd(std::string const& command, std::string const& target);
    // Each call adds its own entry, after those of equivalent clips.
    void add_clip(video_clip_asset const& clip, target_set const& targets);
    void add_clip(video_clip_asset const& clip, std::string const& target);
    // Appended, duplicates kept.
    void add_map(located_field_data const& field, std::string const& target);
    // The first value recorded for a (scene, alternative) stands.
    void add_selected_alternatives(std::string const& scene, std::map<std::string, std::string> const& selection);

    scene_map const& used_scenes() const { return scenes_; }
    resource_targets const& referenced_images() const { return images_; }
    resource_targets const& referenced_geoms() const { return geoms_; }
    resource_targets const& referenced_materials() const { return materials_; }
    resource_targets const& referenced_fonts() const { return fonts_; }
    clip_map const& referenced_clips() const { return clips_; }
    map_list const& referenced_maps() const { return maps_; }
    alternative_selection const& alternative_map() const { return alternatives_; }
    resource_targets const& quenby_commands_strings() const { return quenby_commands_; }

private:
    void swap_fields(prepare_information& other) noexcept;
    void clear() noexcept;

    scene_map scenes_;
    resource_targets images_;
    resource_targets geoms_;
    resource_targets materials_;
    resource_targets fonts_;
    clip_map clips_;
    map_list maps_;
    resource_targets quenby_commands_;
    alternative_selection alternatives_;
};

} // namespace tollary::cuecard
