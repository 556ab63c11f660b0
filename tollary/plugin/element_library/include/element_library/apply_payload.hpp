#pragma once

// A payload written into an element's "data", rebuilt from the template's
// defaults (model mode: the field definitions; else the template's own
// data entries) and put in place by one tree replacement. Fields published
// as alternatives go to "default_alternatives"; values outside a limited
// choice mark the element `invalid` = "yes" (never removed here).

#include <map>
#include <memory>
#include <string>

#include "element_library/field_writers.hpp"
#include "element_library/payload_texts.hpp"
#include "element_library/template_model.hpp"
#include "kerrow/log/logger.hpp"
#include "morflib/morflib.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::element_builder {

// Model mode throws element_builder_exception without a valid model or
// for a field without definition; the old "data" then stays. `known`: the
// payload's texts worked out already (else here).
void apply_payload(trevo::document const& doc, trevo::node const& element, morflib::payload const& payload,
                   bool use_model, std::shared_ptr<kerrow::logger_base> const& logger,
                   payload_texts const* known = nullptr);

void write_default_fields(trevo::document const& doc, field_path& path, morflib::fielddef_map const& defs,
                          trevo::node const& data, trevo::node const& element, field_placement const& placement,
                          std::shared_ptr<kerrow::logger_base> const& logger);
// True when the definition publishes at least one alternative.
bool write_alternative_values(morflib::field const* field, morflib::fielddef const& def, trevo::document const& doc,
                              trevo::node const& element, std::shared_ptr<kerrow::logger_base> const& logger);
trevo::node acquire_default_alternative(trevo::document const& doc, trevo::node const& element,
                                        std::string const& name);
// False only for a "limit" choice none of whose alternatives is the value.
bool is_valid_choice(morflib::fielddef const& def, std::string const& value);
void copy_template_defaults(trevo::document const& doc, trevo::node const& data, template_field_map const& records,
                            field_placement const& placement);
trevo::node resolve_field_parent(trevo::node const& node, std::string const& name, field_placement const& placement);
trevo::node acquire_field_entry(trevo::node const& node, std::string const& name, field_placement const& placement);

} // namespace tollary::plugin::element_builder
