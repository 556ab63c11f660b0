#include "trevo/xml/tree_producer.hpp"

#include <typeinfo>
#include <vector>

#include "internals.hpp"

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

namespace {

// The tag as name() gives it, read in place for an element.
std::string const& tag_of(node_impl const& n, std::string& scratch) {
    if (n.type() == node_types::element_node) return node_internals::content_of(n)->tag_or_text();
    scratch = n.name();
    return scratch;
}

// The text of a text node as value() gives it, or an element's tag, read in place.
std::string const& text_of(node_impl const& n) { return node_internals::content_of(n)->tag_or_text(); }

} // namespace

void tree_producer::traverse_element(node const& n) {
    if (keep_tree_ && typeid(*this) == typeid(tree_producer)) return walk_in_place(*n);
    // A copy: a consumer may change the tree, the element's tag included.
    std::string const tag = tag_of(*n, tag_scratch_);
    // Taken once, as handles: a consumer that changes the tree cannot pull
    // a child away under the walk. The lists are kept per depth and reused,
    // so a walk allocates only for its widest elements. Read from the
    // content's list: the children in order up to the first without a
    // live node, as first_child and next_sibling give them.
    if (!document_child_names_.empty()) document_child_names_.clear();
    if (child_lists_.size() <= depth_) child_lists_.resize(depth_ + 1);
    std::vector<node>& children = child_lists_[depth_];
    for (auto const& c : node_internals::content_of(*n)->get_children()) {
        node_impl* owner = c->owner();
        if (!owner) break;
        children.emplace_back(owner);
    }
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

// The same events as traverse_element with the same children: those in
// the content's list up to the first without a live node.
void tree_producer::walk_in_place(node_impl const& n) {
    if (!document_child_names_.empty()) document_child_names_.clear();
    // An element's tag in place; the document node's name as a copy of its own.
    std::string document_tag;
    std::string const& tag = n.type() == node_types::element_node ? text_of(n) : (document_tag = n.name());
    child_data_list const& children = node_internals::content_of(n)->get_children();
    std::size_t live = 0;
    while (live < children.size() && children[live]->owner()) ++live;
    consumer->start_element(tag);
    for (std::size_t k = 0; k < live; ++k) inspect(*children[k]->owner());
    attributes_of(n);
    consumer->start_body();
    for (std::size_t k = 0; k < live; ++k) {
        node_impl const& c = *children[k]->owner();
        switch (c.type()) {
        case node_types::element_node:
        case node_types::document_node: walk_in_place(c); break;
        case node_types::text_node: consumer->characters(text_of(c)); break;
        default: break;
        }
    }
    consumer->end_element(tag);
}

void tree_producer::traverse_attributes(node const& n) { attributes_of(*n); }

void tree_producer::attributes_of(node_impl const& n) {
    // Consumers format or copy the values; none changes the node it is
    // being shown, so the map is read in place.
    attribute_map const& attributes = n.plain_attribute_range();
    for (auto const& [name, value] : attributes) consumer->inspect_attribute(name, value);
    for (auto const& [name, value] : attributes) consumer->add_attribute(name, value);
    static std::string const name_attribute = "name";
    std::string const& entry_name = n.get_entry_name();
    if (entry_name == tag_of(n, tag_scratch_)) return;
    // In place like the attributes: the content holds it until it changes.
    consumer->add_attribute(name_attribute, entry_name);
}

// Texts and tags are read in place, like the attributes: no consumer
// changes the node it is being shown.
void tree_producer::traverse_text(node const& n) { consumer->characters(text_of(*n)); }

void tree_producer::inspect_node(node const& child) { inspect(*child); }

void tree_producer::inspect(node_impl const& child) {
    switch (child.type()) {
    case node_types::element_node: consumer->inspect_child_element(text_of(child)); break;
    case node_types::document_node:
        document_child_names_.push_back(child.name());
        consumer->inspect_child_element(document_child_names_.back());
        break;
    case node_types::text_node: consumer->inspect_child_characters(text_of(child)); break;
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

special_backing_listener::~special_backing_listener() = default;

void tree_producer_for_backing::traverse(kerrow::xml::tree_consumer* c, subtree_location const& location) {
    base_path = location.path;
    persisted_from = location.path == "/" ? std::string() : location.path;
    components_.clear();
    depth_ = 0;
    xmltree_producer::traverse(c, location.snapshot);
}

bool tree_producer_for_backing::special_backing(std::shared_ptr<node_data const> const& n) {
    return n && n->can_have_children() && !n->get_attribute_value("backing").empty();
}

bool tree_producer_for_backing::is_transient(std::shared_ptr<node_data const> const& n) {
    return n && n->can_have_children() && n->get_attribute_value("backing") == "transient";
}

bool tree_producer_for_backing::is_transient_attribute(std::string const& name) { return name == "status"; }

void tree_producer_for_backing::traverse_element(std::shared_ptr<node_data const> const& n) {
    // Below the root, each element adds its entry name to the path that
    // backing nodes under it are reported with.
    struct level {
        tree_producer_for_backing& p;
        bool named;
        level(tree_producer_for_backing& p, std::string const& entry_name) : p(p), named(p.depth_++ > 0) {
            if (named) p.components_.push_back(entry_name);
        }
        ~level() {
            --p.depth_;
            if (named) p.components_.pop_back();
        }
    } scope(*this, n->get_entry_name());

    std::string const& tag = n->tag_or_text();
    child_data_list const& children = n->get_children();
    consumer->start_element(tag);
    if (!is_transient(n))
        for (auto const& c : children) inspect_node(c);
    traverse_attributes(n);
    consumer->start_body();
    for (auto const& c : children) {
        if (special_backing(c))
            traverse_backing_node(c);
        else
            traverse_node(c);
    }
    consumer->end_element(tag);
}

void tree_producer_for_backing::traverse_attributes(std::shared_ptr<node_data const> const& n) {
    static std::string const name_attribute = "name";
    static std::string const persisted_attribute = "persisted_from_trevo_path";
    std::string const& entry_name = n->get_entry_name();
    bool const named = entry_name != n->tag_or_text();
    attribute_map const& attributes = n->attribute_range();

    if (named) consumer->inspect_attribute(name_attribute, entry_name);
    for (auto const& [name, value] : attributes)
        if (!is_transient_attribute(name)) consumer->inspect_attribute(name, value);
    if (!persisted_from.empty()) consumer->inspect_attribute(persisted_attribute, persisted_from);

    if (named) consumer->add_attribute(name_attribute, entry_name);
    bool carries_own = false;
    for (auto const& [name, value] : attributes) {
        if (is_transient_attribute(name)) continue;
        consumer->add_attribute(name, value);
        if (name == persisted_attribute) carries_own = true;
    }
    if (!persisted_from.empty()) {
        if (!carries_own) consumer->add_attribute(persisted_attribute, persisted_from);
        persisted_from.clear(); // the root only
    }
}

void tree_producer_for_backing::traverse_backing_node(std::shared_ptr<node_data const> const& n) {
    if (!is_transient(n)) {
        std::string const& tag = n->tag_or_text();
        consumer->start_element(tag);
        traverse_attributes(n);
        consumer->start_body();
        consumer->end_element(tag);
    }
    if (special_backing_cb) special_backing_cb->on_backing_node(subtree_location{path_of_child(n->get_entry_name()), n});
}

std::string tree_producer_for_backing::path_of_child(std::string const& entry_name) const {
    std::string p = base_path;
    auto append = [&p](std::string const& step) {
        if (p.empty() || p.back() != '/') p += '/';
        p += step;
    };
    for (std::string const& step : components_) append(step);
    append(entry_name);
    return p;
}

std::string backing_target(std::shared_ptr<node_data const> const& n) {
    if (!n || !n->can_have_children() || tree_producer_for_backing::is_transient(n)) return std::string();
    return n->get_attribute_value("backing");
}

std::string backing_file_path(node const& n) {
    if (!n) return std::string();
    std::string const backing = n->get_attribute("backing");
    std::string const scheme = "file:///";
    if (backing.size() <= scheme.size() || backing.compare(0, scheme.size(), scheme) != 0) return std::string();
    // The path keeps its leading "/": "file:///abs/path" names /abs/path.
    return backing.substr(scheme.size() - 1);
}

} // namespace tollary::trevo
