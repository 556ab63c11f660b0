#pragma once

// New element nodes made for a master template, with the channel that
// their first template names.

#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::element_builder {

// A detached "element" with the "master_template" ref and "template"
// child holding the template's path and `template` = its name. A template
// whose path cannot be acquired (not in the tree) throws
// element_builder_exception "invalid template path: <path>".
trevo::node create_element_from_master_template(trevo::document const& doc, trevo::node const& master_template);
// `channel` of the element's first template, when that is not empty.
void set_channel_from_template(trevo::node const& element);

} // namespace tollary::plugin::element_builder
