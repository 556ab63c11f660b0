#pragma once

// The documents the crash test writes: version v is a function of v alone,
// so a reader can rebuild what any version must hold.

#include <cstdint>
#include <exception>
#include <string>

#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace persist_versions {

using namespace tollary::trevo;

constexpr std::uint64_t entries = 2000;

// "catalogue" with version=v and `entries` children whose attributes and
// texts all carry v.
inline node make_version(document const& doc, std::uint64_t v) {
    std::string const tag = std::to_string(v);
    node root = doc->create_element("catalogue");
    root->set_attribute("version", tag);
    for (std::uint64_t i = 0; i < entries; ++i) {
        node e = doc->create_element("entry");
        e->set_attribute("id", std::to_string(i));
        e->set_attribute("stamp", tag);
        e->insert_before(doc->create_text_node("value " + tag + " of " + std::to_string(i) + " & more"), node::null);
        root->insert_before(e, node::null);
    }
    return root;
}

// Empty when `n` is exactly what make_version gives for its own version
// attribute, else the first difference. The version found goes to `v`.
inline std::string difference_from_its_version(const_node const& n, std::uint64_t& v) {
    if (!n) return "nothing read";
    if (n->name() != "catalogue" || n->plain_attribute_range().size() != 1) return "not a catalogue";
    std::string const tag = n->get_attribute("version");
    try {
        v = std::stoull(tag);
    } catch (std::exception const&) {
        return "version \"" + tag + "\" is not a number";
    }
    if (n->number_of_children() != entries) return "version " + tag + ": " + std::to_string(n->number_of_children()) + " entries";
    std::uint64_t i = 0;
    for (node_impl const* e = n->first_child(); e; e = e->next_sibling(), ++i) {
        std::string const where = "version " + tag + ", entry " + std::to_string(i) + ": ";
        if (e->name() != "entry" || e->plain_attribute_range().size() != 2 ||
            e->get_attribute("id") != std::to_string(i) || e->get_attribute("stamp") != tag)
            return where + "wrong element";
        node_impl const* text = e->first_child();
        if (!text || text->next_sibling() || text->type() != node_types::text_node ||
            text->value() != "value " + tag + " of " + std::to_string(i) + " & more")
            return where + "wrong text";
    }
    return "";
}

} // namespace persist_versions
