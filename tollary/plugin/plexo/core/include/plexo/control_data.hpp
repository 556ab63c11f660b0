#pragma once

// The body child "control": an element's fields for the control object of a
// tree object ("ON name SET value\0name SET value"), the images it uses
// preloaded through the scene "qor_initialize", its geometries, materials
// and fonts tracked as resources on the handler's engine.

#include "plexo/builder.hpp"
#include "plexo/directives.hpp"
#include "plexo/references.hpp"

#include "sequencer/item.hpp"
#include "trevo/node.hpp"

#include <string>
#include <vector>

namespace tollary::plugin::plexocmd {

void control_command(standard_command_builder& builder, trevo::node const& element);
// Puts the image on the engine unless it is loading or loaded there.
void preload_image(trevo::node const& handler_element, std::string const& image, plexo_directives& d);

// "ON " and the field commands, or empty. References are followed within
// the walk's budget (walk_bound_reached past it).
std::string control_data_text(schedule::item const& item, trevo::node const& element, reference_walk& references);
std::string field_commands(schedule::item const& item, trevo::node const& data, reference_walk& references);
std::string field_set_command(schedule::item const& item, trevo::node const& field);
std::string field_value_text(schedule::item const& item, trevo::node const& field, std::string const& type);
// The element whose collection resolves clips and images.
trevo::node data_element_of(schedule::item const& item, trevo::node const& node);
// The images (as engine identifiers) and the other resources that "uses"
// lists for the item's handler.
void resource_lists(schedule::item const& item, trevo::node const& uses, std::vector<std::string>& images,
                    std::vector<std::string>& others, reference_walk& references);
// Marks each named resource of the handler's engine loaded, or not loaded
// with an "ERROR" answer as its error.
answer_handler resource_answer_handler(trevo::node const& handler_element, std::vector<std::string> names);

} // namespace tollary::plugin::plexocmd
