#pragma once
// The reading steps shared by the model reader and the payload reader.

#include <memory>
#include <string>

#include <pugixml.hpp>

#include "morflib/model.hpp"
#include "morflib/ns_xml_node.hpp"
#include "morflib/payload.hpp"
#include "morflib/report.hpp"

namespace morflib {

struct read_context {
    std::shared_ptr<pugi::xml_document> doc; // the parsed document; rows and foreign nodes keep it
    ns_stack stack;
    field_path path;
    report_interface& rep;
    bool strict;
};

// The first element child of the document whose local name and namespace,
// resolved with its own declarations alone, are the given ones.
pugi::xml_node find_root_element(const pugi::xml_document& doc, const char* local_name, const char* namespace_uri);

// Both expect the element's own declarations on the stack already.
void read_model_element(model& m, pugi::xml_node element, read_context& ctx);
// Pushes the element's own declarations itself.
void read_payload_element(payload& p, pugi::xml_node element, read_context& ctx);

// Element nesting the readers accept; deeper documents are refused before
// they are walked, so that no reading step recurses without bound.
inline constexpr std::size_t max_element_depth = 1000;
bool nesting_within_limit(const pugi::xml_document& doc, std::uint32_t& offset);

} // namespace morflib
