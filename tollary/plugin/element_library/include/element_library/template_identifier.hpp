#pragma once

// What the filters over playlist entries ask of an entry's graphic
// element: the template it was made from and its field values. A
// reference is followed to the element it refers to; an entry that is not
// graphic gives the empty text.

#include <memory>
#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// The part after the last "/" of the graphic element's template id (all
// of it without "/"). Errors other than invalid_element pass.
std::string graphic_template_identifier(trevo::node const& n, std::shared_ptr<kerrow::logger_base> const& logger);

// The value of the top-level field of that name of the graphic element's
// data; empty when it has none.
std::string graphic_field_value(trevo::node const& n, std::string const& field,
                                std::shared_ptr<kerrow::logger_base> const& logger);
// The values of several, in that order, from one build of the element.
std::vector<std::string> graphic_field_values(trevo::node const& n, std::vector<std::string> const& fields,
                                              std::shared_ptr<kerrow::logger_base> const& logger);

// graphic_template_identifier and graphic_field_values of `fields`, from
// one build of the element.
struct graphic_identity {
    std::string identifier;
    std::vector<std::string> values;
};
graphic_identity graphic_identifier_and_fields(trevo::node const& n, std::vector<std::string> const& fields,
                                               std::shared_ptr<kerrow::logger_base> const& logger);

} // namespace tollary::plugin
