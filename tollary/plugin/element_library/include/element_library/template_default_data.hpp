#pragma once

// The default field data of an element's templates, as one detached
// "data" entry the caller inserts or drops.

#include "prepare/scene_info_element.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// The default master template's "data" copied whole, else the templates'
// fields merged in list order (the first template's value of a name wins).
trevo::node get_template_default_data(trevo::node const& element);
// Only text is copied, at the field's path below the template's "data".
void merge_template_data(trevo::node const& data, prepare::scene_info_element const& templ);

} // namespace tollary::plugin
