#include "trevo/treeutil/copy.hpp"

#include <vector>

#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::trevo::treeutil {

namespace {

node copy_live(node_impl const& n, document_impl& doc) {
    switch (n.type()) {
    case node_types::text_node:
        return doc.create_text_node(n.value());
    case node_types::element_node: {
        node result = doc.create_element(n.name());
        // Includes "name", the entry name.
        for (auto const& [attribute, value] : n.all_attributes()) result->set_attribute(attribute, value);
        for (node_impl const* c = n.first_child(); c; c = c->next_sibling())
            if (node child = copy_live(*c, doc)) result->insert_before(child, node::null);
        return result;
    }
    default:
        return node::null;
    }
}

// The content of the document node: the only parent content whose tag is
// no valid element name.
bool is_document_content(node_data const& s) { return s.get_tag_name() == "#DOCUMENT"; }

node copy_snapshot(node_data const& s, document_impl& doc) {
    if (!s.can_have_children()) return doc.create_text_node(s.get_value());
    if (is_document_content(s)) return node::null;
    node result = doc.create_element(s.get_tag_name());
    for (auto const& [attribute, value] : s.attribute_range()) result->set_attribute(attribute, value);
    result->set_attribute("name", s.get_entry_name());
    for (auto const& c : s.get_children())
        if (node child = copy_snapshot(*c, doc)) result->insert_before(child, node::null);
    return result;
}

} // namespace

node copy(node const& n) {
    if (!n) return node::null;
    document doc = n->get_document(); // a text node has none and throws
    return copy_live(*n, *doc);
}

node copy(const_node const& n, document const& doc) {
    if (!n) throw false_precondition("copy: n is not valid");
    if (!doc) throw false_precondition("copy: document is not valid");
    return copy_live(*n, *doc);
}

node copy(const_node_data_ptr const& snapshot, document const& doc) {
    if (!snapshot) return node::null;
    if (!doc) throw false_precondition("copy: document is not valid");
    return copy_snapshot(*snapshot, *doc);
}

void copy_nonexisting_children(const_node const& source, node const& destination) {
    if (!source) return;
    if (!destination) throw false_precondition("copy_nonexisting_children: destination is not valid");
    document const doc = destination->get_document();
    // Taken first: the destination may lie inside the source.
    std::vector<node> children;
    for (node_impl* c = source->first_child(); c; c = c->next_sibling()) children.emplace_back(c);
    for (node const& c : children) {
        std::string const entry = c->get_attribute("name");
        if (entry.empty() || find_child_element(destination, entry)) continue;
        if (node copied = copy_live(*c, *doc)) destination->insert_before(copied, node::null);
    }
}

} // namespace tollary::trevo::treeutil
