#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/xml/tree_consumer.hpp"
#include "kerrow/xml/tree_producer.hpp"
#include "trevo/node.hpp"
#include "trevo/node_data.hpp"
#include "trevo/xml/subtree_location.hpp"

namespace tollary::trevo {

// The events of one element, as every producer here emits them:
// start_element(tag); inspect_child_element / inspect_child_characters per
// child in order; inspect_attribute per attribute; add_attribute per
// attribute; start_body; the children's events; end_element(tag).
// Attributes come in name order; the entry name follows them as "name"
// when it differs from the tag (announced by add_attribute only). Every
// string passed for a start tag (announcements, attributes) stays alive
// and unchanged until the tag's start_body, as long as the consumers do not
// change the tree.
//
// Derived producers override traverse_element to change what one element
// gives, and call the base operations for the rest.

// Walks a live subtree; runs under the document lock.
class tree_producer : public kerrow::xml::tree_producer {
public:
    tree_producer() = default;
    tree_producer(tree_producer const&) = default;
    tree_producer& operator=(tree_producer const&) = default;
    ~tree_producer() override;

protected:
    virtual void traverse_element(node const& n);
    virtual void traverse_attributes(node const& n);

public:
    // start_document, the node's events, end_document. A null node gives
    // only the framing.
    virtual void traverse(kerrow::xml::tree_consumer* consumer, node const& n);

    // The caller promises that no consumer of its walks changes the tree
    // (write_xml's own pipeline): a tree_producer itself then reads the
    // children from the contents in place, without taking handles. A
    // derived producer keeps the handles.
    void consumers_keep_tree(bool keep) noexcept { keep_tree_ = keep; }

protected:
    // Elements and the document node as elements, text as characters,
    // anything else (and the null node) nothing.
    void traverse_node(node const& n);
    void traverse_text(node const& n);
    void inspect_node(node const& child);

    // The consumer of the running traversal; null before the first one.
    kerrow::xml::tree_consumer* consumer = nullptr;

private:
    void inspect(node_impl const& child);
    void attributes_of(node_impl const& n);
    // The walk of an element and its subtree without handles (see
    // consumers_keep_tree).
    void walk_in_place(node_impl const& n);

    bool keep_tree_ = false;
    // The children of the elements being walked, one list per depth.
    // A deque: growing it keeps the outer levels' lists in place.
    std::deque<std::vector<node>> child_lists_;
    std::size_t depth_ = 0;
    std::string tag_scratch_;
    // Names handed on for the current start tag that the tree does not
    // hold itself; they stay until the next element starts.
    std::deque<std::string> document_child_names_;
};

// Walks a snapshot, with the same events as tree_producer; needs no lock,
// so a subtree can be written while the live tree goes on changing.
class xmltree_producer : public kerrow::xml::tree_producer {
public:
    xmltree_producer() = default;
    xmltree_producer(xmltree_producer const&) = default;
    xmltree_producer& operator=(xmltree_producer const&) = default;
    ~xmltree_producer() override;

protected:
    virtual void traverse_element(std::shared_ptr<node_data const> const& n);
    virtual void traverse_attributes(std::shared_ptr<node_data const> const& n);

public:
    virtual void traverse(kerrow::xml::tree_consumer* consumer, std::shared_ptr<node_data const> const& n);

protected:
    // Parent contents as elements, every other content as text; an empty
    // pointer gives nothing.
    void traverse_node(std::shared_ptr<node_data const> const& n);
    void traverse_text(std::shared_ptr<node_data const> const& n);
    void inspect_node(std::shared_ptr<node_data const> const& child);

    kerrow::xml::tree_consumer* consumer = nullptr;
};

// Told of each backing node that tree_producer_for_backing meets.
class special_backing_listener {
public:
    virtual ~special_backing_listener();
    virtual void on_backing_node(subtree_location const& location) = 0;
};

// The snapshot walk used to persist. An element whose "backing" attribute
// is set keeps its content elsewhere: it is written as an element with its
// attributes and without children (nothing at all for "transient") and
// handed, with its own path, to the special backing listener, which writes
// it to a file of its own. The traversal's root is always written whole.
// The attribute "status" is never written, and the root gets
// "persisted_from_trevo_path" with the location's path (none for "/", and
// none when it carries its own).
class tree_producer_for_backing : public xmltree_producer {
public:
    tree_producer_for_backing() = default;

    // Null: backing nodes are not reported.
    void set_special_backing_cb(special_backing_listener* listener) noexcept { special_backing_cb = listener; }

    using xmltree_producer::traverse;
    void traverse(kerrow::xml::tree_consumer* consumer, subtree_location const& location);

    // An element whose "backing" is not empty.
    static bool special_backing(std::shared_ptr<node_data const> const& n);
    // An element whose "backing" is "transient".
    static bool is_transient(std::shared_ptr<node_data const> const& n);
    // Attributes that are never persisted: "status".
    static bool is_transient_attribute(std::string const& name);

protected:
    void traverse_element(std::shared_ptr<node_data const> const& n) override;
    void traverse_attributes(std::shared_ptr<node_data const> const& n) override;

private:
    void traverse_backing_node(std::shared_ptr<node_data const> const& n);
    std::string path_of_child(std::string const& entry_name) const;

    special_backing_listener* special_backing_cb = nullptr;
    std::string base_path;
    std::string persisted_from;
    // Entry names from below the root down to the element being walked.
    std::vector<std::string> components_;
    std::size_t depth_ = 0;
};

// Where a backing subtree is written: its "backing" attribute; "" for a
// transient one (and for a snapshot that is not an element).
std::string backing_target(std::shared_ptr<node_data const> const& n);

// The file path of a backing node: "file:///abs/path" gives "/abs/path"
// (the path keeps its leading "/"); any other "backing", or none, "".
std::string backing_file_path(node const& n);

} // namespace tollary::trevo
