#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kerrow/core/component.hpp"
#include "trevo/document.hpp"
#include "trevo/entry_names.hpp"
#include "trevo/listener.hpp"
#include "trevo/node.hpp"

namespace kerrow {
class body;
}

namespace tollary::trevo {

// Named components of a node: key -> shared object.
using datamap_t = std::unordered_map<std::string, std::shared_ptr<kerrow::body>>;

// Positions of the node component types in the process-wide registry.
// Registered once, in this order, when the library is loaded.
struct node_component_types {
    std::size_t child_listeners; // listener_set
    std::size_t listeners;       // listener_set
    std::size_t named;           // datamap_t
    std::size_t entry_index;     // mem_exotic
};
node_component_types const& node_components();

// Common implementation of nodes that hold children: elements and the
// document node. Owns one strong reference per child and a component
// store (listeners, child listeners, named components, entry-name index).
class mem_parent : public virtual node_impl {
public:
    ~mem_parent() override;

    node_impl* child(std::string const& entry_name) const override;
    void remove_child(node const& child) override;
    void replace_child(node const& old_child, node const& replacement) override;
    kerrow::body const* get_component(std::string const& key) const override;
    kerrow::body* get_component(std::string const& key) override;
    void set_component(std::string const& key, std::shared_ptr<kerrow::body> component) override;
    void remove_component(std::string const& key) override;
    listener_set const& listeners() const override;
    void add_listener(listener* l) override;
    std::uint64_t remove_listener(listener* l) override;
    listener_set const& child_listeners() const override;
    void add_child_listener(listener* l) override;
    std::uint64_t remove_child_listener(listener* l) override;
    void clear_components() override;
    // This node's named components only.
    void release_own_components();

    // Bit i set when component type i of node_components() is held (in
    // registry order: child listeners, listeners, named, entry index).
    unsigned component_mask() const noexcept;
    bool has_entry_index() const noexcept;
    // Whether nobody outside the node's content has a part on it: no
    // listener, no child listener, no named component (its entry index
    // is its own).
    bool unattended() const noexcept;

protected:
    mem_parent() = default;

    // insert_before of an ordinary parent.
    void insert_child(node const& new_child, node const& reference);

private:
    friend struct node_internals;

    // A name no other child has, starting from `wanted`; the caller names
    // `n` with it and then records it with index_add.
    std::string assign_entry_name(node_impl& n, std::string wanted) const;
    void index_add(node_impl& n) const;
    void build_index_if_needed() const;
    // Inline for the many parents that never held a component.
    mem_exotic* entry_index() const noexcept { return components_.never_used() ? nullptr : held_entry_index(); }
    mem_exotic* held_entry_index() const noexcept;
    void index_remove(std::string const& name, node_impl const* n) const noexcept;
    // Takes `c` out without notification; returns its previous sibling.
    node take_out(node_impl& c);
    // Puts `n` (detached) in front of `before` (appends when null or not a child).
    void put_in(node const& n, node_impl* before);
    // put_in at the end, copying the entry name only when it must change;
    // the parent takes over the reference of `n`.
    void append_built(node n);
    void rename_child(node_impl& c, std::string const& wanted);

    mutable kerrow::component_store components_;
};

// Holds the document of an element: the one that created it, or the one
// that adopted it since (document_impl::adopt_node).
class memory_element_base {
    friend struct node_internals;

protected:
    explicit memory_element_base(document doc) : doc_(std::move(doc)) {}
    ~memory_element_base() = default;
    document doc_;
};

// An element of the tree.
class MemElement final : public memory_element_base, public mem_parent {
public:
    // `tag` must already be a valid name (the document escapes it).
    MemElement(document doc, std::string const& tag);
    // Named `entry` from the start (the reader knows the name first).
    MemElement(document doc, std::string const& tag, std::string entry);
    ~MemElement() override;

    document get_document() const override;
    document get_document() override;
    std::string name() const override;
    node_types::nodetype type() const override;
    void insert_before(node const& new_child, node const& reference) override;
    stringmap all_attributes() const override;
};

// A text node: no document, no children, no listeners, no components.
// Derived without a virtual base (nothing else joins it), which saves the
// second table pointer elements carry.
class MemText final : public node_impl {
public:
    explicit MemText(std::string_view text);
    ~MemText() override;

    using node_impl::value;
    document get_document() const override;
    document get_document() override;
    std::string name() const override;
    node_types::nodetype type() const override;
    void value(std::string text) override;
    void insert_before(node const& new_child, node const& reference) override;
    void remove_child(node const& child) override;
    void replace_child(node const& old_child, node const& replacement) override;
    kerrow::body const* get_component(std::string const& key) const override;
    kerrow::body* get_component(std::string const& key) override;
    void set_component(std::string const& key, std::shared_ptr<kerrow::body> component) override;
    void remove_component(std::string const& key) override;
    listener_set const& listeners() const override;
    void add_listener(listener* l) override;
    std::uint64_t remove_listener(listener* l) override;
    listener_set const& child_listeners() const override;
    void add_child_listener(listener* l) override;
    std::uint64_t remove_child_listener(listener* l) override;
    void clear_components() override;
};

} // namespace tollary::trevo
