#pragma once

// The resources an element's field data needs on air (images, geometries,
// materials, fonts, clips, map data) and the template client's command it
// carries, recorded in a cuecard::prepare_information under a key that
// names who uses them. Reads only the prepare library's snapshots of the
// element and its templates, never the live tree.

#include <memory>
#include <string>

#include "cuecard/prepare_information.hpp"
#include "kerrow/log/logger.hpp"
#include "prepare/element_snapshot.hpp"
#include "prepare/template_finder.hpp"
#include "sequencer/item.hpp"

namespace tollary::plugin {

// One element's collector, made for one run; it logs to the logger context
// that is current when it is made.
class element_data_resources {
public:
    element_data_resources(schedule::item item, std::shared_ptr<prepare::detail::element_snapshot const> element,
                           prepare::scene_info_collection_ptr templates);

    // The command, then the data's resources, under the key; `layered`
    // files a field under its template's layer + "/" + key when the
    // template has a layer. An incomplete template ends the collection
    // (level 20); what was recorded stays.
    void collect(cuecard::prepare_information& sink, std::string const& key, bool layered);
    // The `quenby_command_string` entry's text, when there is one.
    void collect_quenby_command(cuecard::prepare_information& sink, std::string const& key);
    // Every value leaf of "data", values of a pending data sequence first.
    // Without templates, one level-20 line and nothing.
    void collect_data(cuecard::prepare_information& sink, std::string const& key, bool layered);

private:
    void collect_field(trevo::const_node_data_ptr const& leaf, prepare::detail::collected_fields const& overrides,
                       cuecard::prepare_information& sink, std::string const& key, bool layered);

    schedule::item item_;
    std::shared_ptr<prepare::detail::element_snapshot const> element_;
    prepare::scene_info_collection_ptr templates_;
    kerrow::logger_ptr logger_;
};

// At most one record for a field value, by the field's type: "image",
// the map types, "video" (an Atom entry's id), "geom" (not "GEOM*#..." or
// "ERROR..."), "material" (not "MATERIAL*"), "font". An empty value, or
// any other type, records nothing. `data_path` may be empty.
void add_field_resource(std::string const& value, std::string const& data_path, prepare::field_record const& field,
                        prepare::scene_info_element const& templ, std::string const& key, schedule::item const& item,
                        cuecard::prepare_information& sink);
// One pair of enclosing double quotes dropped, then joined with the
// field's image prefix.
void add_image_resource(cuecard::prepare_information& sink, std::string const& key, std::string const& value,
                        prepare::field_record const& field);
// The template's scene, heavyweight flag and control-object location with
// the field's name and the value (backslashes doubled); recorded only
// when none of scene, name, value and location is empty.
void add_map_resource(cuecard::prepare_information& sink, std::string const& key, std::string const& value,
                      schedule::item const& item, prepare::scene_info_element const& templ,
                      prepare::field_record const& field);
// Exactly "plexomap" or "plexowendlemaps", or beginning with "wendleweather".
bool is_map_field_type(std::string const& type);

} // namespace tollary::plugin
