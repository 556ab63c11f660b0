#pragma once
// Path queries over a parsed pugixml document: a node context, its root
// range of one node, and child steps that turn a range and a name into the
// range of the matching children of its nodes, in document order. Ranges
// are lazy: a range positions only its begin, and advancing walks on to the
// next match, so reading the first match visits nodes only up to it.
//
//     auto r = child_step(child_step(child_step(query(node_context(doc)), "mos"), "mosReqObj"), "objID");
//     std::string id = first_text(r);
//
// Names match by their local part (after the first colon), exactly; the
// namespace declarations in force are carried along in each context. Not
// locked: a query and its positions belong to one thread.

#include "zarn_feed/scopedmap.hpp"

#include <pugixml.hpp>

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tollary::plugin::util::xpath {

// What the query needs of a node.
struct PugiXmlAdaptor {
    using node_type = pugi::xml_node;
    static bool empty(pugi::xml_node const& n) { return !n; }
    // Empty for a node without a name (text, comment, the document).
    static std::string_view name(pugi::xml_node const& n) { return n.name(); }
    static pugi::xml_node parent(pugi::xml_node const& n) { return n.parent(); }
    static pugi::xml_node first_child(pugi::xml_node const& n) { return n.first_child(); }
    static pugi::xml_node next_sibling(pugi::xml_node const& n) { return n.next_sibling(); }
    // The value of the node's first text or character-data child.
    static std::string_view child_value(pugi::xml_node const& n) { return n.child_value(); }
    template <class Visit>
    static void for_each_attribute(pugi::xml_node const& n, Visit visit) {
        for (auto a = n.first_attribute(); a; a = a.next_attribute()) visit(std::string_view(a.name()), a.value());
    }
};

// An attribute named "xmlns" or beginning with "xmlns:".
inline bool is_namespace_declaration(std::string_view attribute_name) {
    return attribute_name == "xmlns" || attribute_name.substr(0, 6) == "xmlns:";
}

// A node with the stack of namespace scopes in force at it, one per level
// from above the document node down to the node. Copies share the scopes.
template <class Adaptor, class Node>
class _context {
public:
    using scope_handle = scopedmap<std::string, std::string>;

    // An empty node with no scopes.
    _context() = default;

    explicit _context(Node node) : node_(std::move(node)) {
        std::vector<Node> path;
        for (Node n = node_; !Adaptor::empty(n); n = Adaptor::parent(n)) path.push_back(n);
        stack_.emplace_back();
        for (auto it = path.rbegin(); it != path.rend(); ++it) push_declarations(*it);
    }

    Node const& node() const noexcept { return node_; }
    std::deque<scope_handle> const& scopes() const noexcept { return stack_; }

    // The scope of the node's declarations ("xmlns" under the empty key,
    // "xmlns:p" under p) on top of the one in force; a copy of the top
    // handle when it declares nothing.
    void push_declarations(Node const& n) {
        std::vector<std::pair<std::string, std::string>> declared;
        Adaptor::for_each_attribute(n, [&](std::string_view name, char const* value) {
            if (!is_namespace_declaration(name)) return;
            declared.emplace_back(std::string(name.size() > 5 ? name.substr(6) : std::string_view()), value);
        });
        stack_.push_back(stack_.empty() ? scope_handle().derive(declared) : stack_.back().derive(declared));
    }
    void pop_declarations() {
        if (!stack_.empty()) stack_.pop_back();
    }
    // Moves the context to another node (the caller keeps the stack right).
    void move_to(Node n) { node_ = std::move(n); }

    // The namespace URI the prefix ("" for the default namespace) is bound
    // to at the node; null when it is not bound.
    std::string const* namespace_uri(std::string const& prefix) const {
        return stack_.empty() ? nullptr : stack_.back().find(prefix);
    }

private:
    Node node_{};
    std::deque<scope_handle> stack_;
};

using node_context = _context<PugiXmlAdaptor, pugi::xml_node>;

namespace detail {
class position_impl;
}

// A place in a range: dereferences to the node context there. A value:
// copying a position copies its whole chain of parent positions.
class position {
public:
    position();
    explicit position(std::unique_ptr<detail::position_impl> impl);
    position(position const& other);
    position& operator=(position const& other);
    position(position&&) noexcept;
    position& operator=(position&&) noexcept;
    ~position();

    // Only at a position that differs from its range's end.
    node_context const& operator*() const;
    node_context const* operator->() const { return &**this; }
    position& operator++();

    friend bool operator==(position const& a, position const& b);

private:
    std::unique_ptr<detail::position_impl> impl_;
};

class node_range {
public:
    node_range(position begin, position end) : begin_(std::move(begin)), end_(std::move(end)) {}
    position const& begin() const noexcept { return begin_; }
    position const& end() const noexcept { return end_; }
    bool empty() const { return begin_ == end_; }

private:
    position begin_;
    position end_;
};

// The one-element range of the context; an empty pointer gives the empty
// range.
node_range root_range(std::shared_ptr<node_context> context);
// The query entry: the root range of the context.
node_range query(node_context context);
// The children, of every node of the range in the range's order, whose
// local name is the name.
node_range child_step(node_range const& range, std::string name);
// The name matches the node's name after the first colon, byte for byte.
bool local_name_matches(std::string_view name, node_context const& context);
// The first text of the range's first node; empty for an empty range.
std::string first_text(node_range const& range);

} // namespace tollary::plugin::util::xpath
