#pragma once
// Namespace-aware reading of pugixml documents: pugixml sees qualified
// names only, these find elements and attributes by local name and URI.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

namespace morflib {

// Prefix to namespace URI; the empty prefix is the default namespace.
using prefix_map = std::map<std::string, std::string>;

// (prefix, local name), split at the first ':'.
std::pair<std::string, std::string> prefix_and_localname(const std::string& qualified_name);

// Adds the element's own namespace declarations to the map.
void find_xml_namespace_attributes(pugi::xml_node element, prefix_map& map);

// The declarations of each element level from the root inwards.
class ns_stack {
public:
    void push_node_declarations(pugi::xml_node element);
    void push_declarations(const prefix_map& map);
    void pop_declarations();
    // Adds the innermost binding of every prefix not yet in the map.
    void in_scope_declarations(prefix_map& map) const;
    std::size_t depth() const { return maps_.size(); }

private:
    std::vector<prefix_map> maps_;
};

// Pushes an element's declarations for the life of a scope.
class scoped_ns_declarations {
public:
    scoped_ns_declarations(ns_stack& stack, pugi::xml_node element) : stack_(stack) {
        stack_.push_node_declarations(element);
    }
    ~scoped_ns_declarations() { stack_.pop_declarations(); }
    scoped_ns_declarations(const scoped_ns_declarations&) = delete;
    scoped_ns_declarations& operator=(const scoped_ns_declarations&) = delete;

private:
    ns_stack& stack_;
};

bool name_and_ns_matches(pugi::xml_node node, const std::string& namespace_uri, const std::string& local_name,
                         ns_stack& stack);
bool name_and_ns_matches(pugi::xml_node node, const std::string& namespace_uri, const std::string& local_name,
                         ns_stack& stack, std::string& prefix);

// A pugixml element with its namespace URI and the declarations in scope at
// it. The document must outlive the node.
class ns_xml_node {
public:
    ns_xml_node();
    ns_xml_node(std::string namespace_uri, pugi::xml_node element, const ns_stack& stack);
    ns_xml_node(pugi::xml_node element, prefix_map declarations, bool& found);

    std::string get_local_name() const;
    const std::string& get_namespace_uri() const { return namespace_uri_; }
    std::string get_text_value() const;
    pugi::xml_node get_pugi_node() const { return node_; }
    prefix_map get_xml_ns_map() const { return declarations_; }

    bool match(const std::string& local_name, const std::string& namespace_uri) const;
    bool has_child(const std::string& local_name, const std::string& namespace_uri) const;
    ns_xml_node get_child(const std::string& local_name, const std::string& namespace_uri, bool& found) const;
    pugi::xml_attribute get_attr(const std::string& local_name, const std::string& namespace_uri) const;
    ns_xml_node get_child_with_attr_with_value(const std::string& local_name, const std::string& namespace_uri,
                                               const std::string& attr_local_name,
                                               const std::string& attr_namespace_uri, const std::string& attr_value,
                                               bool& found) const;

private:
    bool attr_name_and_ns_matches(pugi::xml_attribute attr, const std::string& namespace_uri,
                                  const std::string& local_name) const;

    std::string namespace_uri_;
    pugi::xml_node node_;
    prefix_map declarations_;
};

} // namespace morflib
