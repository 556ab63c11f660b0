#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kerrow/core/counted_body.hpp"
#include "trevo/errors.hpp"
#include "trevo/node_data.hpp"
#include "trevo/stringmap.hpp"

namespace kerrow {
class body;
}

namespace tollary::trevo {

namespace node_types {
enum nodetype {
    unknown_node = 0,  // only the abstract base answers this
    element_node = 1,  // MemElement
    text_node = 2,     // MemText
    document_node = 3, // memory_document
};
} // namespace node_types

class node_impl;
class node;
class const_node;
class weak_node;
class document;
class listener;
class listener_set;
class memory_document;

// Reference counting of nodes; one atomic instruction on the common path.
inline void intrusive_ptr_add_ref(node_impl const* p) noexcept;
inline void intrusive_ptr_release(node_impl const* p) noexcept;

// Intrusively counted handle of a live node. Copies share the node; two
// handles are equal when they name the same node.
class node {
public:
    node() noexcept = default;
    // Takes a reference (like boost::intrusive_ptr), so raw pointers from
    // the navigation queries convert implicitly.
    node(node_impl* p) noexcept : p_(p) { // NOLINT(google-explicit-constructor)
        if (p_) intrusive_ptr_add_ref(p_);
    }
    node(node_impl* p, bool add_ref) noexcept : p_(p) {
        if (p_ && add_ref) intrusive_ptr_add_ref(p_);
    }
    node(node const& o) noexcept : node(o.p_) {}
    node(node&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    node& operator=(node const& o) noexcept {
        node(o).swap(*this);
        return *this;
    }
    node& operator=(node&& o) noexcept {
        node(std::move(o)).swap(*this);
        return *this;
    }
    ~node() {
        if (p_) intrusive_ptr_release(p_);
    }

    void swap(node& o) noexcept { std::swap(p_, o.p_); }
    void reset() noexcept { node().swap(*this); }
    // Empties the handle without releasing its reference, which the caller
    // now holds (node(p, false) takes such a reference back).
    node_impl* detach() noexcept { return std::exchange(p_, nullptr); }
    node_impl* get() const noexcept { return p_; }
    node_impl* operator->() const noexcept { return p_; }
    node_impl& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    friend bool operator==(node const& a, node const& b) noexcept { return a.p_ == b.p_; }
    friend std::strong_ordering operator<=>(node const& a, node const& b) noexcept {
        return std::compare_three_way()(a.p_, b.p_);
    }

    // The shared null handle that lookups return for "no node".
    static node const null;

private:
    node_impl* p_ = nullptr;
};

// Read-only handle; a node converts to it implicitly.
class const_node {
public:
    const_node() noexcept = default;
    const_node(node_impl const* p) noexcept : p_(p) { // NOLINT(google-explicit-constructor)
        if (p_) intrusive_ptr_add_ref(p_);
    }
    const_node(node const& n) noexcept : const_node(n.get()) {} // NOLINT(google-explicit-constructor)
    const_node(const_node const& o) noexcept : const_node(o.p_) {}
    const_node(const_node&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    const_node& operator=(const_node const& o) noexcept {
        const_node(o).swap(*this);
        return *this;
    }
    const_node& operator=(const_node&& o) noexcept {
        const_node(std::move(o)).swap(*this);
        return *this;
    }
    ~const_node() {
        if (p_) intrusive_ptr_release(p_);
    }

    void swap(const_node& o) noexcept { std::swap(p_, o.p_); }
    void reset() noexcept { const_node().swap(*this); }
    node_impl const* get() const noexcept { return p_; }
    node_impl const* operator->() const noexcept { return p_; }
    node_impl const& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    friend bool operator==(const_node const& a, const_node const& b) noexcept { return a.p_ == b.p_; }
    friend std::strong_ordering operator<=>(const_node const& a, const_node const& b) noexcept {
        return std::compare_three_way()(a.p_, b.p_);
    }

private:
    node_impl const* p_ = nullptr;
};

// Weak reference: the node pointer with its count block. Does not keep the
// node alive; keeps the count block alive.
class weak_node {
public:
    weak_node() noexcept = default;
    weak_node(node const& n) noexcept; // NOLINT(google-explicit-constructor)
    // The same from a live node's pointer (no strong count taken on the way).
    explicit weak_node(node_impl* p) noexcept;

    // A null weak_node gives the null node; a node that is gone throws
    // kerrow::bad_weak_intrusive_ptr.
    node lock() const;
    // The same, giving the null node when the node is gone.
    node try_lock() const noexcept;
    bool expired() const noexcept { return ref_.expired(); }
    bool is_null() const noexcept { return ref_.is_null(); }
    // The node's count block: its identity, which no other node takes while
    // this handle holds the block (also once the node is gone). Compare or
    // print it; never dereference it.
    void const* identity_block() const noexcept { return ref_.block(); }

    friend bool operator==(weak_node const& a, weak_node const& b) noexcept { return a.ref_ == b.ref_; }

private:
    kerrow::weak_intrusive_ptr<node_impl> ref_;
};

// A live node of the document tree: element, text or document node.
//
// The node's content (entry name, tag or text, attributes, children) lives
// in a shared node_data object; every change goes through mutate(), which
// copies content only while a snapshot shares it. Every operation runs
// under the lock of the node's document (document_lock); changes notify
// listeners after they are made, on the changing thread.
class node_impl : public kerrow::counted_body {
public:
    node_impl(node_impl const&) = delete;
    node_impl& operator=(node_impl const&) = delete;

    virtual ~node_impl();

    // -- virtual operations --------------------------------------------
    // The document that created the node (the document node: itself).
    // A text node has none: trevo_error "trevo: text does not have document reference".
    virtual document get_document() const = 0;
    virtual document get_document() = 0;
    // Tag name of an element, "#text", "#document".
    virtual std::string name() const;
    virtual node_types::nodetype type() const;
    // Sets the text of a text node (moved in when given an rvalue); other
    // nodes: "Can't set value on this type of node".
    virtual void value(std::string text);
    // The child with this entry name, or null; a text node throws.
    virtual node_impl* child(std::string const& entry_name) const;
    // Moves or inserts `new_child` in front of `reference` (appends when
    // `reference` is null or not a child of this node).
    virtual void insert_before(node const& new_child, node const& reference) = 0;
    virtual void remove_child(node const& child) = 0;
    // Puts `replacement` in the place of `old_child`.
    virtual void replace_child(node const& old_child, node const& replacement) = 0;
    // Stored attributes plus "name" = entry name for elements; otherwise empty.
    virtual stringmap all_attributes() const;
    // Named components (never part of the content or of snapshots).
    virtual kerrow::body const* get_component(std::string const& key) const = 0;
    virtual kerrow::body* get_component(std::string const& key) = 0;
    // Stores the object under the key (a unique_ptr converts); a previous
    // one under the key is released.
    virtual void set_component(std::string const& key, std::shared_ptr<kerrow::body> component) = 0;
    virtual void remove_component(std::string const& key) = 0;
    // Listeners of this node (text nodes: "text node has no listeners").
    virtual listener_set const& listeners() const = 0;
    virtual void add_listener(listener* l) = 0;
    virtual std::uint64_t remove_listener(listener* l) = 0;
    // Listeners of this node's children.
    virtual listener_set const& child_listeners() const = 0;
    virtual void add_child_listener(listener* l) = 0;
    virtual std::uint64_t remove_child_listener(listener* l) = 0;
    // Drops the named components of this node and its whole subtree.
    virtual void clear_components() = 0;
    virtual memory_document* as_memory_document();
    virtual memory_document const* as_memory_document() const;

    // -- queries (no change, no copy) ---------------------------------
    node_impl* parent() const noexcept { return parent_; }
    node_impl* next_sibling() const noexcept;
    node_impl* previous_sibling() const noexcept;
    node_impl* first_child() const noexcept { return content_->first_child_owner(); }
    node_impl* last_child() const noexcept { return content_->last_child_owner(); }
    std::uint64_t number_of_children() const noexcept { return content_->child_count(); }
    // Text node: std::logic_error.
    std::vector<node_impl*> children() const { return content_->get_child_owners(); }
    std::string const& get_entry_name() const noexcept { return content_->get_entry_name(); }
    // Text of a text node; empty for other nodes.
    std::string value() const { return content_->get_value(); }
    // The same read in place, valid while the node's text is unchanged.
    std::string const& text_value() const noexcept;
    // "name" gives the entry name; an absent attribute the empty string.
    std::string get_attribute(std::string const& name) const;
    // Stored attributes, without "name".
    stringmap plain_attributes() const;
    // Stored attributes in name order, without copying; valid while the
    // content is unchanged.
    attribute_map const& plain_attribute_range() const noexcept { return content_->attribute_range(); }

    // -- changes -------------------------------------------------------
    // "name" renames the entry (slashes and broken UTF-8 repaired, unique
    // among siblings); an empty value removes the attribute.
    void set_attribute(std::string const& name, std::string const& value);

    // The subtree's current content, frozen; constant time.
    const_node_data_ptr create_snapshot() const;

protected:
    node_data const& read() const noexcept { return *content_; }
    void init_state(node_data_ptr content) { content_ = std::move(content); }
    // The current content, made safe to change in place. `keep_value`
    // false: the caller replaces the value at once, so a text shared with a
    // snapshot is not copied only to be overwritten.
    node_data& mutate(bool keep_value = true);

private:
    // The node classes are MemElement, MemText and memory_document alone
    // (all final): code that reads contents in place (the direct XML
    // writer) tells a node's class from its content's.
    node_impl() = default;

    friend class mem_parent;
    friend class MemElement;
    friend class MemText;
    friend class memory_document;
    friend class document_impl;
    friend struct node_internals;

    node_impl* parent_ = nullptr;
    node_data_ptr content_;
    // Last known position in the parent's children; makes sibling steps
    // constant time while the position holds (verified before use). Its
    // high half: the parent's count of shifts when it was learnt
    // (parent_data::index_of).
    mutable std::uint64_t sibling_hint_ = 0;
};

inline void intrusive_ptr_add_ref(node_impl const* p) noexcept { p->add_strong_ref(); }
inline void intrusive_ptr_release(node_impl const* p) noexcept { p->release_strong_ref(); }

// Writes the node's path (treeutil::path): "/a/b", "#", "/#FREE[..]/x".
std::ostream& operator<<(std::ostream& out, node const& n);
std::ostream& operator<<(std::ostream& out, const_node const& n);

inline weak_node::weak_node(node const& n) noexcept : ref_(n.get()) {}
inline weak_node::weak_node(node_impl* p) noexcept : ref_(p) {}

inline node weak_node::lock() const { return node(ref_.lock_adopt(), false); }

inline node weak_node::try_lock() const noexcept { return node(ref_.try_lock_adopt(), false); }

} // namespace tollary::trevo

template <>
struct std::hash<tollary::trevo::node> {
    std::size_t operator()(tollary::trevo::node const& n) const noexcept {
        return std::hash<tollary::trevo::node_impl*>()(n.get());
    }
};
template <>
struct std::hash<tollary::trevo::const_node> {
    std::size_t operator()(tollary::trevo::const_node const& n) const noexcept {
        return std::hash<tollary::trevo::node_impl const*>()(n.get());
    }
};

// node_impl::get_document returns a document handle; bring it in so that
// callers of the node interface need no second include. (document.hpp
// includes this file first, so either order works.)
#include "trevo/document.hpp"
