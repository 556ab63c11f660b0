#pragma once
// Namespace declaration normalisation: makes an element that moves between
// documents self-contained and drops declarations nothing uses.

#include <set>
#include <string>

#include <pugixml.hpp>

#include "morflib/ns_xml_node.hpp"

namespace morflib {

using ns_scope = prefix_map;

// Prefixes the subtree uses and does not declare itself; removes the
// subtree's declarations that nothing below them uses.
std::set<std::string> collect_undeclared_prefixes(pugi::xml_node element);

// Moves the element's own declarations into the scope.
void take_namespace_declarations(pugi::xml_node element, ns_scope& scope);

// Declares on the element what its subtree needs beyond what the target
// scope provides, with the bindings of the source scope and its own.
void normalise_namespaces(pugi::xml_node element, const ns_scope& target, const ns_scope& source);

// One declaration per scope entry on the document element.
void add_namespace_declarations(pugi::xml_document& doc, const ns_scope& scope);

} // namespace morflib
