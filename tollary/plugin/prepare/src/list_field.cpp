#include "prepare/list_field.hpp"

#include "element_library/element_data_resources.hpp"
#include "prepare/errors.hpp"
#include "trevo/treeutil/snapshot.hpp"

namespace tollary::plugin::prepare::detail {

namespace snap = trevo::treeutil::snapshot;

scene_info_element_ptr choose_field_template(kerrow::logger_ptr const& logger, scene_info_collection& templates,
                                             std::string const& field_name) {
    std::vector<scene_info_element_ptr> const* list = nullptr;
    try {
        list = &templates.templates_with_field(field_name);
    } catch (field_not_found const& e) {
        throw accumulate_field_error("Error during geting template for field " + field_name + ". Reason: " + e.what());
    }
    if (list->size() >= 2 && logger && logger->should_log(30))
        logger->log(30, "Found an ambiguous field: " + field_name + "\n");
    if (list->empty()) {
        if (logger && logger->should_log(30)) logger->log(30, "Found a none matching template field: " + field_name + "\n");
        return nullptr;
    }
    return list->front();
}

trevo::const_node_data_ptr field_schema(scene_info_element const& templ, std::string const& field_name) {
    auto schema = snap::get_entry(templ.template_snapshot(), "schema");
    if (!schema)
        throw accumulate_field_error("Error while getting schema for field " + field_name +
                                     ". Reason: Schema node is missing from template.");
    auto field = snap::get_entry(schema, field_name);
    if (!field)
        throw accumulate_field_error("Error while getting schema for field " + field_name +
                                     "Expected field is missing from schema.");
    return field;
}

subfield_schema_map subfield_schemas(trevo::const_node_data_ptr const& schema) {
    subfield_schema_map map;
    snap::for_each_leaf(
        schema,
        [](trevo::const_node_data_ptr const& s) {
            return s && s->can_have_children() && s->tag_or_text() == "field" && s->get_children().empty();
        },
        [&](trevo::const_node_data_ptr const& leaf) { map[leaf->get_entry_name()] = leaf; });
    return map;
}

field_record subfield_reference(trevo::const_node_data_ptr const& leaf, subfield_schema_map const& subfields) {
    auto const& name = leaf->get_entry_name();
    auto found = subfields.find(name);
    if (found == subfields.end())
        throw accumulate_field_error("Expected sub-field " + name + " is missing from list-field schema.");
    auto type = leaf->get_attribute_value("type");
    if (type.empty()) type = found->second->get_attribute_value("type");
    return field_record(leaf, found->second, name, type);
}

void collect_list_field(std::string const& field_name,
                        std::vector<std::shared_ptr<element_snapshot const>> const& rows,
                        scene_info_collection& templates, std::string const& key, schedule::item const& item,
                        cuecard::prepare_information& sink, bool per_layer_keys, kerrow::logger_ptr const& logger) {
    auto templ = choose_field_template(logger, templates, field_name);
    if (!templ) return;
    auto const schema = field_schema(*templ, field_name);
    auto const subfields = subfield_schemas(schema);
    auto user = key;
    if (per_layer_keys && !templ->layer().empty()) user = templ->layer() + "/" + key;
    for (auto const& row : rows) {
        row->for_each_data_leaf([&](trevo::const_node_data_ptr const& leaf) {
            auto const reference = subfield_reference(leaf, subfields);
            auto const value = snap::simple_flatten(leaf);
            if (value.empty()) return;
            add_field_resource(value, row->path_of(leaf), reference, *templ, user, item, sink);
        });
    }
}

} // namespace tollary::plugin::prepare::detail
