#pragma once

// Data fields holding rows of embedded elements without templates: the
// rows' values are filed by the sub-field types of the template's schema.

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cuecard/prepare_information.hpp"
#include "kerrow/log/logger.hpp"
#include "prepare/element_snapshot.hpp"
#include "prepare/template_finder.hpp"
#include "sequencer/item.hpp"

namespace tollary::plugin::prepare::detail {

// A mismatch between a list field's data and its template.
class accumulate_field_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using subfield_schema_map = std::map<std::string, trevo::const_node_data_ptr>;

// Throws accumulate_field_error; what was recorded before stays.
void collect_list_field(std::string const& field_name,
                        std::vector<std::shared_ptr<element_snapshot const>> const& rows,
                        scene_info_collection& templates, std::string const& key, schedule::item const& item,
                        cuecard::prepare_information& sink, bool per_layer_keys, kerrow::logger_ptr const& logger);
scene_info_element_ptr choose_field_template(kerrow::logger_ptr const& logger, scene_info_collection& templates,
                                             std::string const& field_name);
trevo::const_node_data_ptr field_schema(scene_info_element const& templ, std::string const& field_name);
subfield_schema_map subfield_schemas(trevo::const_node_data_ptr const& schema);
field_record subfield_reference(trevo::const_node_data_ptr const& leaf, subfield_schema_map const& subfields);

} // namespace tollary::plugin::prepare::detail
