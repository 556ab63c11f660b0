#pragma once
// Reading the service's AtomPub service document for the one thing the
// plug-in needs: the collection that takes new distribution plan entries,
// marked by an inline category (scheme the types namespace, term
// "distributionplan"). Names by namespace URI and local name; no state,
// any thread.

#include "kerrow/log/logger.hpp"
#include "kerrow_atom/namespace_resolver.hpp"

#include <pugixml.hpp>

#include <string>

namespace tollary::plugin::dramsey3 {

// The href of the first such collection, workspace by workspace in
// document order; empty when there is none. A text that is not XML is
// two level-20 records and the empty text; nothing is thrown.
std::string find_distribution_plan_collection(std::string const& text, kerrow::logger_ptr const& logger);

// The first child element named (AtomPub namespace, local name), or an
// empty node.
pugi::xml_node find_app_child(kerrow::xml::namespace_resolver const& names, pugi::xml_node const& node,
                              char const* local_name);
// The collection's first app:categories holds an atom:category whose
// scheme and term match exactly (case-sensitive, nothing trimmed).
bool is_distribution_plan_collection(kerrow::xml::namespace_resolver const& names, pugi::xml_node const& collection);
// The href (empty when missing) of the workspace's first distribution
// plan collection; false when it has none.
bool find_collection_href(kerrow::xml::namespace_resolver const& names, pugi::xml_node const& workspace,
                          std::string& href);

} // namespace tollary::plugin::dramsey3
