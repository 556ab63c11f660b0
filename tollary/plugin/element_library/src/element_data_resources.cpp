/*
 * Collects the resources an element refers to, such as images, maps, clips and fonts, and hands
 * them to a prepare_information sink under the caller's key. collect adds the element's command
 * string first and then visits the data leaves. Each leaf is matched by name to the template
 * fields that define it, and add_field_resource picks the sink call from the field's type.
 */
#include "element_library/element_data_resources.hpp"

#include "element_library/asset_entry.hpp"
#include "element_library/text_helpers.hpp"
#include "prepare/errors.hpp"

namespace tollary::plugin {

namespace {

bool starts_with(std::string const& text, std::string_view prefix) { return text.starts_with(prefix); }

// Turns maps\north into maps\\north; used here for map data only.
std::string doubled_backslashes(std::string const& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '\\') out += '\\';
    }
    return out;
}

} // namespace

element_data_resources::element_data_resources(schedule::item item,
                                               std::shared_ptr<prepare::detail::element_snapshot const> element,
                                               prepare::scene_info_collection_ptr templates)
    : item_(std::move(item)), element_(std::move(element)), templates_(std::move(templates)),
      logger_(kerrow::get_logger_context()) {}

// An incomplete template ends the collecting for this element but does not reach the caller as an
// exception. What was added to the sink before the throw stays there.
void element_data_resources::collect(cuecard::prepare_information& sink, std::string const& key, bool layered) {
    try {
        collect_quenby_command(sink, key);
        collect_data(sink, key, layered);
    } catch (prepare::incomplete_template_error const& e) {
        if (logger_ && logger_->should_log(20))
            logger_->write(20, "Template of element " + element_->path() + " is incomplete.\n" + "  " + e.what() +
                                   "\n" + "  This will prevent the element from running correctly.\n");
    }
}

void element_data_resources::collect_quenby_command(cuecard::prepare_information& sink, std::string const& key) {
    if (element_->has_quenby_command_string()) sink.add_quenby_cmd(element_->quenby_command_string(), key);
}

void element_data_resources::collect_data(cuecard::prepare_information& sink, std::string const& key, bool layered) {
    if (!element_->has_data()) return;
    // Field types come from the templates, so without any the data cannot be sorted into
    // resources. collect has already added the command string by then.
    if (!templates_ || templates_->templates().empty()) {
        if (logger_ && logger_->should_log(20))
            logger_->write(20, "Cannot collect resources from element data because element has zero template "
                               "references:\n  Element: " +
                                   element_->path() + "\n");
        return;
    }
    prepare::detail::collected_fields overrides;
    // All overrides are gathered before the first leaf is visited, because collect_field consults
    // them for each value.
    element_->collect_data_fields(templates_->templates(), overrides);
    element_->for_each_data_leaf(
        [&](trevo::const_node_data_ptr const& leaf) { collect_field(leaf, overrides, sink, key, layered); });
}

void element_data_resources::collect_field(trevo::const_node_data_ptr const& leaf,
                                           prepare::detail::collected_fields const& overrides,
                                           cuecard::prepare_information& sink, std::string const& key,
                                           bool layered) {
    std::string const name = leaf->get_entry_name();
    std::vector<prepare::scene_info_element_ptr> templates;
    try {
        templates = templates_->templates_with_field(name);
    } catch (prepare::field_not_found const& e) {
        // A data field that no template knows is logged and skipped, and the other leaves are
        // still visited.
        if (logger_ && logger_->should_log(85)) logger_->write(85, std::string(e.what()) + "\n");
        return;
    }
    // One leaf can feed several templates, each with its own definition of the field and its own
    // layer.
    for (auto const& templ : templates) {
        auto const field = templ->fields().find(name);
        if (field == templ->fields().end()) continue;
        std::string const value = prepare::detail::field_value_or_override(*element_, overrides, leaf);
        // With layered set, layer top and key k1 give top/k1; a template without a layer keeps
        // plain k1.
        std::string const layer = layered ? templ->layer() : std::string();
        std::string const user = layer.empty() ? key : layer + "/" + key;
        add_field_resource(value, element_->path_of(leaf), field->second, *templ, user, item_, sink);
    }
}

// Two names must match exactly, the last only at its start, so longer names with that beginning
// also count.
bool is_map_field_type(std::string const& type) {
    return type == "plexomap" || type == "plexowendlemaps" || starts_with(type, "wendleweather");
}

void add_image_resource(cuecard::prepare_information& sink, std::string const& key, std::string const& value,
                        prepare::field_record const& field) {
    std::string image = value;
    // Quotes are removed only when both ends have one. A lone quote is its own first and last
    // character and becomes empty text; the size check keeps size() - 2 from wrapping around.
    if (!image.empty() && image.front() == '"' && image.back() == '"')
        image = image.size() < 2 ? std::string() : image.substr(1, image.size() - 2);
    sink.add_image(join_resource_path(image, prepare::detail::image_prefix_of(field)), key);
}

void add_map_resource(cuecard::prepare_information& sink, std::string const& key, std::string const& value,
                      schedule::item const& item, prepare::scene_info_element const& templ,
                      prepare::field_record const& field) {
    // The values are given by position, so their order must follow that of located_field_data.
    cuecard::located_field_data map{templ.object_scene_path(item), templ.is_heavyweight(), field.name(),
                                    doubled_backslashes(value), templ.location()};
    // A map lacking any of these four texts is left out without a message.
    if (map.scene.empty() || map.field.empty() || map.data.empty() || map.location.empty()) return;
    sink.add_map(map, key);
}

// An empty value adds nothing, and neither does a field type that has no branch below.
void add_field_resource(std::string const& value, std::string const& data_path, prepare::field_record const& field,
                        prepare::scene_info_element const& templ, std::string const& key, schedule::item const& item,
                        cuecard::prepare_information& sink) {
    if (value.empty()) return;
    std::string const& type = field.type();
    if (type == "image") {
        add_image_resource(sink, key, value, field);
    } else if (is_map_field_type(type)) {
        add_map_resource(sink, key, value, item, templ, field);
    } else if (type == "video") {
        // The entry text is reduced to an asset id, and no id means no clip.
        std::string const clip = util::asset_entry::id_of_entry_text(value, kerrow::get_logger_context().get());
        if (!clip.empty()) sink.add_clip(cuecard::video_clip_asset(clip, data_path, 0), key);
    } else if (type == "geom") {
        // Tested by prefix, so GEOM*#12 is dropped while GEOM*logos/a is added.
        if (!starts_with(value, "GEOM*#") && !starts_with(value, "ERROR")) sink.add_geom(value, key);
    } else if (type == "material") {
        // Compared as a whole, so the bare MATERIAL* is dropped but MATERIAL*gold is added.
        if (value != "MATERIAL*") sink.add_material(value, key);
    } else if (type == "font") {
        sink.add_font(value, key);
    }
}

} // namespace tollary::plugin
