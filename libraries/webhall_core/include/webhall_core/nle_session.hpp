#pragma once

// Readers of the session objects that a video-editing client posts: one
// graphics page on its timeline. Names match in the AtomPub namespace or
// in no namespace.

#include "kerrow_atom/namespace_resolver.hpp"

#include <pugixml.hpp>

#include <string>

namespace tollary::plugin::webhall {

bool is_app_page(kerrow::xml::expanded_name const& name, pugi::xml_node const& node);
bool is_app_element(kerrow::xml::expanded_name const& name, pugi::xml_node const& node);
bool is_app_cliplength(kerrow::xml::expanded_name const& name, pugi::xml_node const& node);

// std::runtime_error "Failed to parse NLE session object".
void parse_nle_session(pugi::xml_document& doc, std::string const& text);
// Attributes of the first page; "" when there is none.
std::string nle_page_id(pugi::xml_document const& doc);
std::string nle_page_type(pugi::xml_document const& doc);
// The first "element" inside the first page, indented with tabs.
std::string nle_element_xml(pugi::xml_document const& doc);
// "msec" of the first cliplength anywhere, as text.
std::string nle_clip_length_ms(pugi::xml_document const& doc);

} // namespace tollary::plugin::webhall
