#include "trevo/xml/tree_producer.hpp"

#include <vector>

namespace tollary::trevo {

// ---------------------------------------------------------------- live tree

tree_producer::~tree_producer() = default;

void tree_producer::traverse(kerrow::xml::tree_consumer* c, node const& n) {
    consumer = c;
    consumer->start_document();
    traverse_node(n);
    consumer->end_document();
}

void tree_producer::traverse_node(node const& n) {
    if (!n) return;
    switch (n->type()) {
    case node_types::element_node:
    case node_types::document_node: traverse_element(n); break;
    case node_types::text_node: traverse_text(n); break;
    default: break;
    }
}

void tree_producer::traverse_element(node const& n) {
    std::string const tag = n->name();
    // Taken once, as handles: a consumer that changes the tree cannot pull
    // a child away under the walk. The lists are kept per depth and reused,
    // so a walk allocates only for its widest elements.
    if (child_lists_.size() <= depth_) child_lists_.resize(depth_ + 1);
    std::vector<node>& children = child_lists_[depth_];
    for (node_impl* c = n->first_child(); c; c = c->next_sibling()) children.emplace_back(c);
    struct level {
        tree_producer& p;
        std::vector<node>& list;
        level(tree_producer& p, std::vector<node>& list) : p(p), list(list) { ++p.depth_; }
        ~level() {
            --p.depth_;
            list.clear();
        }
    } scope(*this, children);

    consumer->start_element(tag);
    for (node const& c : children) inspect_node(c);
    traverse_attributes(n);
    consumer->start_body();
    for (node const& c : children) traverse_node(c);
    consumer->end_element(tag);
}

void tree_producer::traverse_attributes(node const& n) {
    // Consumers format or copy the values; none changes the node it is
    // being shown, so the map is read in place.
    attribute_map const& attributes = n->plain_attribute_range();
    for (auto const& [name, value] : attributes) consumer->inspect_attribute(name, value);
    for (auto const& [name, value] : attributes) consumer->add_attribute(name, value);
    std::string const& entry_name = n->get_entry_name();
    if (entry_name != n->name()) consumer->add_attribute("name", std::string(entry_name));
}

void tree_producer::traverse_text(node const& n) { consumer->characters(n->value()); }

void tree_producer::inspect_node(node const& child) {
    switch (child->type()) {
    case node_types::element_node:
    case node_types::document_node: consumer->inspect_child_element(child->name()); break;
    case node_types::text_node: consumer->inspect_child_characters(child->value()); break;
    default: break;
    }
}

// ---------------------------------------------------------------- snapshot

xmltree_producer::~xmltree_producer() = default;

void xmltree_producer::traverse(kerrow::xml::tree_consumer* c, std::shared_ptr<node_data const> const& n) {
    consumer = c;
    consumer->start_document();
    traverse_node(n);
    consumer->end_document();
}

void xmltree_producer::traverse_node(std::shared_ptr<node_data const> const& n) {
    if (!n) return;
    if (n->can_have_children())
        traverse_element(n);
    else
        traverse_text(n);
}

void xmltree_producer::traverse_element(std::shared_ptr<node_data const> const& n) {
    std::string const& tag = n->tag_or_text();
    consumer->start_element(tag);
    for (auto const& c : n->get_children()) inspect_node(c);
    traverse_attributes(n);
    consumer->start_body();
    for (auto const& c : n->get_children()) traverse_node(c);
    consumer->end_element(tag);
}

void xmltree_producer::traverse_attributes(std::shared_ptr<node_data const> const& n) {
    // A snapshot never changes: no copy needed.
    for (auto const& [name, value] : n->attribute_range()) consumer->inspect_attribute(name, value);
    for (auto const& [name, value] : n->attribute_range()) consumer->add_attribute(name, value);
    if (n->get_entry_name() != n->tag_or_text()) consumer->add_attribute("name", n->get_entry_name());
}

void xmltree_producer::traverse_text(std::shared_ptr<node_data const> const& n) {
    consumer->characters(n->tag_or_text());
}

void xmltree_producer::inspect_node(std::shared_ptr<node_data const> const& child) {
    if (child->can_have_children())
        consumer->inspect_child_element(child->tag_or_text());
    else
        consumer->inspect_child_characters(child->tag_or_text());
}

// ---------------------------------------------------------------- backing

std::string backing_file_path(node const& n) {
    if (!n) return std::string();
    std::string const backing = n->get_attribute("backing");
    std::string const scheme = "file:///";
    if (backing.size() <= scheme.size() || backing.compare(0, scheme.size(), scheme) != 0) return std::string();
    // The path keeps its leading "/": "file:///abs/path" names /abs/path.
    return backing.substr(scheme.size() - 1);
}

} // namespace tollary::trevo
