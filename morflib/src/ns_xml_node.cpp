/*
 * Resolves prefixed XML names against the namespace declarations in scope, so that elements and
 * attributes can be looked up by local name and namespace URI. The stack holds one prefix map per
 * open level, and a lookup flattens it with the inner levels winning. A node wrapper carries such
 * a flattened map with its element, so it can search its children later without the stack it was
 * built from. A child lookup starts a fresh stack from that map and puts the child's own
 * declarations on top.
 */
#include "morflib/ns_xml_node.hpp"

#include <cstring>

#include "morflib/namespaces.hpp"

namespace morflib {

// Cuts at the first colon: "a:b" gives "a" and "b", while "b" alone gives an empty prefix, the key
// under which the default namespace is stored.
std::pair<std::string, std::string> prefix_and_localname(const std::string& qualified_name) {
    auto colon = qualified_name.find(':');
    if (colon == std::string::npos) return {std::string(), qualified_name};
    return {qualified_name.substr(0, colon), qualified_name.substr(colon + 1)};
}

void find_xml_namespace_attributes(pugi::xml_node element, prefix_map& map) {
    if (auto def = element.attribute("xmlns")) map[""] = def.value();
    for (auto attr : element.attributes()) {
        if (std::strncmp(attr.name(), "xmlns:", 6) == 0) map[attr.name() + 6] = attr.value();
    }
}

// Pushes a map even when the element declares nothing, so that each push can be answered by one
// pop.
void ns_stack::push_node_declarations(pugi::xml_node element) {
    prefix_map map;
    find_xml_namespace_attributes(element, map);
    maps_.push_back(std::move(map));
}

void ns_stack::push_declarations(const prefix_map& map) { maps_.push_back(map); }

void ns_stack::pop_declarations() {
    if (!maps_.empty()) maps_.pop_back();
}

// Walks from the innermost map outwards, and emplace leaves an existing key alone. With "a" bound
// to u1 outside and u2 inside, the result holds u2; entries the caller's map already has win over
// both.
void ns_stack::in_scope_declarations(prefix_map& map) const {
    for (auto it = maps_.rbegin(); it != maps_.rend(); ++it) {
        for (const auto& [prefix, uri] : *it) map.emplace(prefix, uri);
    }
}

bool name_and_ns_matches(pugi::xml_node node, const std::string& namespace_uri, const std::string& local_name,
                         ns_stack& stack, std::string& prefix) {
    auto [p, local] = prefix_and_localname(node.name());
    if (local != local_name) return false;
    prefix_map in_scope;
    {
        // The element may declare the very prefix its name uses, so its own declarations must be
        // in scope while the map is filled.
        scoped_ns_declarations own(stack, node);
        stack.in_scope_declarations(in_scope);
    }
    auto it = in_scope.find(p);
    if (it == in_scope.end() || it->second != namespace_uri) return false;
    prefix = p;
    return true;
}

bool name_and_ns_matches(pugi::xml_node node, const std::string& namespace_uri, const std::string& local_name,
                         ns_stack& stack) {
    std::string ignored;
    return name_and_ns_matches(node, namespace_uri, local_name, stack, ignored);
}

ns_xml_node::ns_xml_node() { declarations_["xml"] = XML_NAMESPACE; }

ns_xml_node::ns_xml_node(std::string namespace_uri, pugi::xml_node element, const ns_stack& stack)
    : namespace_uri_(std::move(namespace_uri)), node_(element) {
    stack.in_scope_declarations(declarations_);
    // Set last, so that a declaration from the document cannot rebind this prefix.
    declarations_["xml"] = XML_NAMESPACE;
}

ns_xml_node::ns_xml_node(pugi::xml_node element, prefix_map declarations, bool& found)
    : node_(element), declarations_(std::move(declarations)) {
    auto prefix = prefix_and_localname(element.name()).first;
    auto it = declarations_.find(prefix);
    // An unbound prefix still yields a wrapper around the element, with an empty URI; the caller
    // learns of it through the flag.
    found = it != declarations_.end();
    if (found) namespace_uri_ = it->second;
    declarations_["xml"] = XML_NAMESPACE;
}

std::string ns_xml_node::get_local_name() const { return prefix_and_localname(node_.name()).second; }

std::string ns_xml_node::get_text_value() const {
    // Stops at the first direct text or CDATA child: with text "x", an element and then text "y",
    // the result is "x".
    for (auto child : node_.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) return child.value();
    }
    return std::string();
}

bool ns_xml_node::match(const std::string& local_name, const std::string& namespace_uri) const {
    return get_local_name() == local_name && namespace_uri_ == namespace_uri;
}

bool ns_xml_node::has_child(const std::string& local_name, const std::string& namespace_uri) const {
    bool found = false;
    get_child(local_name, namespace_uri, found);
    return found;
}

ns_xml_node ns_xml_node::get_child(const std::string& local_name, const std::string& namespace_uri, bool& found) const {
    ns_stack stack;
    stack.push_declarations(declarations_);
    for (auto child : node_.children()) {
        if (child.type() != pugi::node_element) continue;
        if (name_and_ns_matches(child, namespace_uri, local_name, stack)) {
            found = true;
            // The child's declarations go on the stack again so that the returned node can resolve
            // prefixes declared on the child itself.
            scoped_ns_declarations own(stack, child);
            return ns_xml_node(namespace_uri, child, stack);
        }
    }
    found = false;
    return ns_xml_node();
}

bool ns_xml_node::attr_name_and_ns_matches(pugi::xml_attribute attr, const std::string& namespace_uri,
                                           const std::string& local_name) const {
    std::string name = attr.name();
    auto colon = name.find(':');
    // The default namespace does not apply to attributes, so an unprefixed one matches just the
    // empty URI.
    if (colon == std::string::npos) return name == local_name && namespace_uri.empty();
    if (name.compare(colon + 1, std::string::npos, local_name) != 0) return false;
    auto it = declarations_.find(name.substr(0, colon));
    return it != declarations_.end() && it->second == namespace_uri;
}

pugi::xml_attribute ns_xml_node::get_attr(const std::string& local_name, const std::string& namespace_uri) const {
    for (auto attr : node_.attributes()) {
        if (attr_name_and_ns_matches(attr, namespace_uri, local_name)) return attr;
    }
    return pugi::xml_attribute();
}

ns_xml_node ns_xml_node::get_child_with_attr_with_value(const std::string& local_name, const std::string& namespace_uri,
                                                        const std::string& attr_local_name,
                                                        const std::string& attr_namespace_uri,
                                                        const std::string& attr_value, bool& found) const {
    ns_stack stack;
    stack.push_declarations(declarations_);
    for (auto child : node_.children()) {
        if (child.type() != pugi::node_element) continue;
        if (!name_and_ns_matches(child, namespace_uri, local_name, stack)) continue;
        scoped_ns_declarations own(stack, child);
        ns_xml_node candidate(namespace_uri, child, stack);
        auto attr = candidate.get_attr(attr_local_name, attr_namespace_uri);
        // A missing attribute yields a null handle whose value reads as an empty string; without
        // the first test it would match a search for an empty value.
        if (attr && attr_value == attr.value()) {
            found = true;
            return candidate;
        }
    }
    found = false;
    return ns_xml_node();
}

} // namespace morflib
