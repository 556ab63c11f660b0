/*
 * Copies an XML element into a document of its own together with the namespace declarations it
 * relied on from its ancestors. The prefixes used in the subtree are collected first, then those
 * the copy's root does not declare are looked up from the original's parent outwards.
 */
#include "element_library/node_namespace_resolver.hpp"

#include <set>
#include <string>
#include <string_view>

namespace tollary::plugin::util {
namespace {

// "fo:wrapper" gives "fo" and "wrapper" gives an empty string.
std::string prefix_of(std::string_view qualified) {
    auto colon = qualified.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(qualified.substr(0, colon));
}

// The prefixes that names in the subtree use; "" stands for the default
// namespace, which only element names use.
void collect(pugi::xml_node node, std::set<std::string>& used) {
    for (auto n = node; n; ) {
        if (n.type() == pugi::node_element) {
            used.insert(prefix_of(n.name()));
            for (auto a : n.attributes()) {
                std::string_view name = a.name();
                if (name == "xmlns" || name.substr(0, 6) == "xmlns:")
                    continue;
                // An attribute without a prefix is in no namespace, and "xml" is bound without a
                // declaration.
                if (auto p = prefix_of(name); !p.empty() && p != "xml")
                    used.insert(p);
            }
        }
        // Pre-order walk without recursion, bounded by the subtree.
        if (n.first_child())
            n = n.first_child();
        else {
            // The climb ends at the start node, so its own siblings are never visited.
            while (n != node && !n.next_sibling())
                n = n.parent();
            if (n == node)
                break;
            n = n.next_sibling();
        }
    }
}

} // namespace

std::unique_ptr<pugi::xml_document> node_namespace_resolver(pugi::xml_node element) {
    auto doc = std::make_unique<pugi::xml_document>();
    // A null element gives an empty document, not a null pointer.
    if (!element)
        return doc;
    auto copy = doc->append_copy(element);
    std::set<std::string> used;
    collect(element, used);
    for (auto& prefix : used) {
        std::string decl = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
        if (copy.attribute(decl.c_str()))
            continue;
        // The nearest ancestor wins, as in XML scoping. A prefix that no ancestor declares is left
        // as it is.
        for (auto up = element.parent(); up; up = up.parent()) {
            if (auto a = up.attribute(decl.c_str())) {
                copy.append_attribute(decl.c_str()) = a.value();
                break;
            }
        }
    }
    return doc;
}

} // namespace tollary::plugin::util
