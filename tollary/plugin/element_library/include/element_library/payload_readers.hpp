#pragma once

// Element data entries read back into payloads: the typed text of single
// fields (booleans and decimals normalised), the map of field entries by
// their dotted names, and the untyped payload of a template without model.
// Bad values are level-20 lines and keep their text; nothing throws.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "element_library/field_writers.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/net/mime_type.hpp"
#include "morflib/morflib.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// Field entries by their `name`, in name order.
using named_field_map = std::map<std::string, trevo::node>;

// Depth first from the root itself: an element whose first child is
// missing, not an element, or not an "entry" element is a field entry
// (stored, not descended into); a later entry of a name replaces an
// earlier one.
void collect_named_fields(trevo::node const& root, named_field_map& map);
void collect_named_fields_of_children(named_field_map& map, trevo::node const& node);

} // namespace tollary::plugin

namespace tollary::plugin::element_builder {

// digits / 10^scale, negated when negative; trailing zeros after the
// point are dropped when read.
struct xsd_decimal {
    bool negative = false;
    std::uint64_t digits = 0;
    std::uint16_t scale = 0;
};

// Leading white space skipped, an optional sign, digits with at most one
// point. No digit, or more digits than 64 bits hold, fails the stream
// (an overflow would otherwise give a wrong number without a word).
std::istream& operator>>(std::istream& in, xsd_decimal& value);
std::ostream& operator<<(std::ostream& out, xsd_decimal const& value);
std::string to_string(xsd_decimal const& value);
// The whole text must be one decimal.
bool parse_xsd_decimal(std::string const& text, xsd_decimal& value);

// Sets the field from the entry's flattened text by XSD type ("",
// "boolean", "decimal"; any other logs at 60 and keeps the text).
void read_typed_text(trevo::node const& entry, std::string const& xsd_type, morflib::field& field,
                     std::shared_ptr<kerrow::logger_base> const& logger);

// Dispatch by the definition's kind: lists row by row, others by media type.
void read_field(trevo::node const& entry, morflib::fielddef const& def, morflib::field& field,
                std::shared_ptr<kerrow::logger_base> const& logger);
void read_value_field(trevo::node const& entry, morflib::fielddef const& def, morflib::field& field,
                      std::shared_ptr<kerrow::logger_base> const& logger);
// An Atom entry as it is, or a renderer reference wrapped into one.
void read_asset_xml(trevo::node const& entry, kerrow::http::mime_type const& type, morflib::field& field,
                    std::shared_ptr<kerrow::logger_base> const& logger);
// Richtext wrapped into one XSL-FO wrapper element.
void read_richtext(trevo::node const& entry, morflib::field& field,
                   std::shared_ptr<kerrow::logger_base> const& logger);
bool is_single_fo_wrapper(pugi::xml_document const& doc);
// One row per "element" of the entry's list that has a "data" child.
void read_list_field(trevo::node const& entry, morflib::fielddef const& def, morflib::field& field,
                     std::shared_ptr<kerrow::logger_base> const& logger);
// Fields of the model from the data entries; definitions published as
// alternatives come from the alternatives node only (null: not read).
void read_fields(trevo::node const& data, trevo::node const& alternatives, morflib::model const& model,
                 morflib::payload& payload, std::shared_ptr<kerrow::logger_base> const& logger);
// The field of the path, missing ones along it created empty.
morflib::field& acquire_field_by_path(morflib::payload& payload, field_path const& path);

// The model of the element's master template; none without one (silent)
// or when its "model_xml" does not parse (level 20).
std::optional<morflib::model> read_template_model(trevo::node const& element,
                                                  std::shared_ptr<kerrow::logger_base> const& logger);
// The same model without a copy: shared with the last few models read on
// this thread (parsed once per model text); null where read_template_model
// gives none.
std::shared_ptr<morflib::model const> shared_template_model(trevo::node const& element,
                                                         std::shared_ptr<kerrow::logger_base> const& logger);
bool has_valid_model(trevo::node const& element, std::shared_ptr<kerrow::logger_base> const& logger);
// The element's "data" and "default_alternatives" read under its model,
// then bound to it (binding findings dropped); none without a valid model.
std::optional<morflib::payload> get_element_payload(trevo::node const& element,
                                                    std::shared_ptr<kerrow::logger_base> const& logger);
// get_element_payload in two steps: under the document lock what it reads,
// its entries shared with the tree (constant time; a later change leaves
// them as they were), then the payload read from those on any thread (a
// text field of megabytes copied there).
struct shared_payload_source {
    std::shared_ptr<morflib::model const> model;
    trevo::const_node_data_ptr data, alternatives;
    std::shared_ptr<kerrow::logger_base> logger;
    // The payload get_element_payload gave when the source was taken.
    morflib::payload read() const;
};
std::optional<shared_payload_source> share_element_payload(trevo::node const& element,
                                                           std::shared_ptr<kerrow::logger_base> const& logger);

// The first child of a leading "xml" element written as XML, else the
// entry's flattened text.
std::string entry_text_or_xml(trevo::node const& entry);

// One untyped field per named entry of the element's "data", in name
// order; an element without "data" gives an empty payload.
morflib::payload get_data_payload(trevo::node const& element);

} // namespace tollary::plugin::element_builder
