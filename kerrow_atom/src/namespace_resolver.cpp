/*
 * Resolves prefixed XML names to namespace URIs on top of pugixml, which keeps only the raw names.
 * A scope holds the declarations in force at the current node; a tree walk pushes a node's
 * declarations on entry and pops them on leaving. The resolver object uses that walk to record
 * every name up front, while the find functions resolve names as they go and hand them to a
 * predicate. The find functions build a fresh scope per call, so they share no state.
 */
#include "kerrow_atom/namespace_resolver.hpp"

#include <cstring>
#include <map>
#include <string_view>
#include <vector>

namespace kerrow::xml {

class namespace_resolver_impl {
public:
    // pugixml handles order by the address of the node they point to, so the keys mean something
    // only while the document lives. Nodes added after the tables were built are not in them.
    std::map<pugi::xml_node, expanded_name> elements;
    std::map<pugi::xml_attribute, expanded_name> attributes;
};

namespace {

// Splits at the first colon: "atom:id" gives "atom" and "id", "id" gives an empty prefix and "id",
// and "a:b:c" gives "a" and "b:c".
void split(std::string_view qname, std::string& prefix, std::string& local) {
    auto colon = qname.find(':');
    if (colon == std::string_view::npos) {
        prefix.clear();
        local.assign(qname);
    } else {
        prefix.assign(qname.substr(0, colon));
        local.assign(qname.substr(colon + 1));
    }
}

// Prefix to a stack of URIs; the empty prefix is the default namespace.
class scope {
public:
    scope() {
        // The namespace standard binds these two prefixes without any declaration.
        bindings_["xml"].push_back(XML_NAMESPACE);
        bindings_["xmlns"].push_back(XMLNS_NAMESPACE);
    }

    // Returns the prefixes pushed, for pop().
    std::vector<std::string> push(pugi::xml_node const& node) {
        std::vector<std::string> pushed;
        std::string prefix, local;
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
            split(a.name(), prefix, local);
            if (prefix == "xmlns") {
                // For xmlns:a="u", split yields prefix "xmlns" and local name "a", so "u" goes on
                // the stack of "a" and hides an outer binding until pop().
                bindings_[local].push_back(a.value());
                pushed.push_back(local);
            } else if (local == "xmlns") {
                // A plain xmlns has no colon and arrives as the local name. xmlns="" pushes an
                // empty URI, which takes unprefixed elements below out of the outer default
                // namespace.
                bindings_[""].push_back(a.value());
                pushed.push_back("");
            }
        }
        return pushed;
    }

    // Must get exactly the list push() returned for the same node, once; each listed prefix loses
    // its innermost binding and the outer one shows again.
    void pop(std::vector<std::string> const& pushed) {
        for (auto const& p : pushed) {
            auto it = bindings_.find(p);
            if (it != bindings_.end() && !it->second.empty()) it->second.pop_back();
        }
    }

    // The innermost binding wins. An undeclared prefix is no error: the URI stays empty and the
    // prefix is kept.
    expanded_name resolve(char const* qname) const {
        expanded_name n;
        split(qname, n.prefix, n.local_name);
        auto it = bindings_.find(n.prefix);
        if (it != bindings_.end() && !it->second.empty()) n.namespace_uri = it->second.back();
        return n;
    }

private:
    std::map<std::string, std::vector<std::string>> bindings_;
};

enum class step { go_on, stop };

// Pre-order walk from `root` with the declarations in scope at each node.
// Iterative, so a deeply nested document from outside cannot exhaust the
// stack.
template <class Visit>
void walk(pugi::xml_node const& root, scope& s, Visit visit) {
    // Holds one entry per node on the path from root to n, each being what that node pushed. For a
    // root with children a and b: push root, push a, pop a, push b, pop b, climb to root, pop
    // root, return. A null root skips the loop.
    std::vector<std::vector<std::string>> open;
    pugi::xml_node n = root;
    while (n) {
        // Pushed before the visit, because declarations on an element apply to its own name too.
        open.push_back(s.push(n));
        if (visit(n) == step::stop) {
            // Unwinds the path from the inside out, so the scope leaves as it came in.
            for (auto it = open.rbegin(); it != open.rend(); ++it) s.pop(*it);
            return;
        }
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        for (;;) {
            s.pop(open.back());
            open.pop_back();
            // Tested before next_sibling(); otherwise the walk would run on into the siblings of
            // root, outside the requested subtree.
            if (n == root) return;
            if (n.next_sibling()) {
                n = n.next_sibling();
                break;
            }
            n = n.parent();
        }
    }
}

void build(pugi::xml_node const& root, scope& s, namespace_resolver_impl& impl) {
    walk(root, s, [&](pugi::xml_node const& node) {
        impl.elements.emplace(node, s.resolve(node.name()));
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
            impl.attributes.emplace(a, s.resolve(a.name()));
        return step::go_on;
    });
}

pugi::xml_node find_first(pugi::xml_node const& root, scope& s, node_predicate const& predicate) {
    pugi::xml_node found;
    walk(root, s, [&](pugi::xml_node const& node) {
        if (!predicate(s.resolve(node.name()), node)) return step::go_on;
        found = node;
        return step::stop;
    });
    return found;
}

void find_every(pugi::xml_node const& root, scope& s, node_predicate const& predicate,
                std::vector<pugi::xml_node>& out) {
    walk(root, s, [&](pugi::xml_node const& node) {
        if (predicate(s.resolve(node.name()), node)) out.push_back(node);
        return step::go_on;
    });
}

} // namespace

namespace_resolver::~namespace_resolver() = default;

expanded_name namespace_resolver::resolve_node(pugi::xml_node node) const {
    if (impl_) {
        auto it = impl_->elements.find(node);
        if (it != impl_->elements.end()) return it->second;
    }
    // Without tables, or for a node they lack, the raw name comes back unsplit, with the other two
    // strings empty.
    return expanded_name{"", node.name(), ""};
}

expanded_name namespace_resolver::resolve_attribute(pugi::xml_attribute attribute) const {
    if (impl_) {
        auto it = impl_->attributes.find(attribute);
        if (it != impl_->attributes.end()) return it->second;
    }
    return expanded_name{"", attribute.name(), ""};
}

namespace_resolver get_namespace_resolver(pugi::xml_document const& document) {
    namespace_resolver r;
    r.impl_ = std::make_shared<namespace_resolver_impl>();
    scope s;
    build(document, s, *r.impl_);
    return r;
}

pugi::xml_node find_node(pugi::xml_node const& start, node_predicate predicate) {
    scope s;
    return find_first(start, s, predicate);
}

std::vector<pugi::xml_node> find_all_nodes(pugi::xml_node const& start, node_predicate predicate) {
    scope s;
    std::vector<pugi::xml_node> out;
    find_every(start, s, predicate, out);
    return out;
}

// Only declarations on parent and on the child itself are in scope; those on ancestors of parent
// are not read. The Atom parser passes the document or its top element, which have no declarations
// above them. The loop ends at the first match, and a null node means none.
pugi::xml_node find_immediate_child_node(pugi::xml_node const& parent, node_predicate predicate) {
    scope s;
    auto outer = s.push(parent);
    pugi::xml_node found;
    for (pugi::xml_node c = parent.first_child(); c && !found; c = c.next_sibling()) {
        auto pushed = s.push(c);
        if (predicate(s.resolve(c.name()), c)) found = c;
        s.pop(pushed);
    }
    s.pop(outer);
    return found;
}

// Starts at the parent, so declarations on the node itself are passed over, and the nearest
// ancestor wins. Both xmlns and xmlns:a forms count, as only the first five characters are
// compared. A null attribute means no ancestor declares the URI.
pugi::xml_attribute find_ns_attribute_from_parents(pugi::xml_node const& node, std::string const& namespace_uri) {
    for (pugi::xml_node n = node.parent(); n; n = n.parent()) {
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            if (std::strncmp(a.name(), "xmlns", 5) == 0 && namespace_uri == a.value()) return a;
        }
    }
    return pugi::xml_attribute();
}

} // namespace kerrow::xml
