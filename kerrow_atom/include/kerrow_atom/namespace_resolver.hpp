#pragma once
// Namespace-aware reading of a pugixml tree, which itself knows only
// qualified names: a resolver built once over a document answers the
// expanded name of any of its elements and attributes, and the finders walk
// a subtree resolving names as they go.

#include <boost/function.hpp>
#include <pugixml.hpp>

#include <memory>
#include <string>
#include <vector>

namespace kerrow::xml {

// The URIs the Namespaces in XML recommendation fixes for the two reserved
// prefixes.
inline constexpr const char* XML_NAMESPACE = "http://www.w3.org/XML/1998/namespace";
inline constexpr const char* XMLNS_NAMESPACE = "http://www.w3.org/2000/xmlns/";

struct expanded_name {
    std::string namespace_uri; // empty: in no namespace
    std::string local_name;    // after the first ':', or the whole name
    std::string prefix;        // before the first ':', or empty

    friend bool operator==(expanded_name const&, expanded_name const&) = default;
};

class namespace_resolver_impl;

// Shares its tables between copies. The tables hold pugixml handles: the
// resolver answers meaningfully only while its document lives unchanged,
// and it does not keep the document.
class namespace_resolver {
public:
    namespace_resolver(namespace_resolver const&) = default;
    namespace_resolver& operator=(namespace_resolver const&) = default;
    namespace_resolver(namespace_resolver&&) noexcept = default;
    namespace_resolver& operator=(namespace_resolver&&) noexcept = default;
    ~namespace_resolver();

    // A node or attribute not in the tables (made later, or of another
    // document) gets no namespace and its whole name as local name.
    expanded_name resolve_node(pugi::xml_node node) const;
    expanded_name resolve_attribute(pugi::xml_attribute attribute) const;

private:
    namespace_resolver() = default;
    friend namespace_resolver get_namespace_resolver(pugi::xml_document const& document);
    std::shared_ptr<namespace_resolver_impl> impl_;
};

namespace_resolver get_namespace_resolver(pugi::xml_document const& document);

using node_predicate = boost::function<bool(expanded_name const&, pugi::xml_node const&)>;

// Only the declarations on the start node (or parent) and below it are in
// scope, besides the "xml" and "xmlns" prefixes. Every kind of child node
// is visited and tested; nameless nodes come with an empty name.
//
// Pre-order: the first node for which the predicate holds (its subtree is
// not entered), or an empty node.
pugi::xml_node find_node(pugi::xml_node const& start, node_predicate predicate);
// Every node for which the predicate holds, in document order.
std::vector<pugi::xml_node> find_all_nodes(pugi::xml_node const& start, node_predicate predicate);
// The first child of the parent for which the predicate holds; neither the
// parent nor grandchildren are tested.
pugi::xml_node find_immediate_child_node(pugi::xml_node const& parent, node_predicate predicate);
// The first attribute among the node's ancestors (not the node itself)
// whose name begins with "xmlns" and whose value is the URI exactly.
pugi::xml_attribute find_ns_attribute_from_parents(pugi::xml_node const& node, std::string const& namespace_uri);

} // namespace kerrow::xml
