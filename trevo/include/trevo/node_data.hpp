#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tollary::trevo {

class node_impl;
class node_data;

// The current content of a subtree at the moment it was taken; never
// changes afterwards and may be read on any thread without the lock.
using const_node_data_ptr = std::shared_ptr<node_data const>;
using node_data_ptr = std::shared_ptr<node_data>;

// Children of a parent's content, in document order.
using child_data_list = std::vector<const_node_data_ptr>;
// Attributes of an element's content, in byte-wise name order. "name" is
// never stored here: it is the entry name.
using attribute_map = std::map<std::string, std::string>;

// Content of a text node (and base of parent_data).
//
// Content is shared copy-on-write between the live tree and snapshots. It
// is changed in place only while `is_writable`: once a snapshot or a copied
// parent content shares it, the live node installs a copy before changing
// anything (node_impl::mutate). `writable` and `owner` are bookkeeping of
// the live tree, read and written only under the document lock; snapshot
// readers use only the entry name, tag or text, attributes and children.
class node_data {
public:
    node_data(node_data const&) = delete;
    node_data& operator=(node_data const&) = delete;
    virtual ~node_data();

    // New text content: empty entry name and text, writable, owned by `owner`.
    static node_data_ptr create_text(node_impl* owner);

    virtual bool can_have_children() const;
    // A new writable object of the same class with the same content; this
    // object loses its owner, and (for parents) every shared child content
    // becomes not writable.
    virtual node_data_ptr writable_copy() const;
    virtual void replace_child_data(node_data const* old_data, const_node_data_ptr new_data);
    virtual void insert_child_data(const_node_data_ptr new_data, node_data const* before);
    virtual void remove_child_data(node_data const* data);
    virtual node_impl* find_next_child_owner(node_data const* data) const;
    virtual node_impl* find_previous_child_owner(node_data const* data) const;
    virtual node_impl* first_child_owner() const;
    virtual node_impl* last_child_owner() const;
    virtual std::uint64_t child_count() const;
    virtual child_data_list const& get_children() const;
    virtual std::string get_attribute_value(std::string const& name) const;
    // A non-empty value inserts or overwrites; the empty value erases.
    virtual void store_attribute(std::string const& name, std::string const& value);
    virtual attribute_map const& attribute_range() const;
    virtual std::string get_tag_name() const;
    virtual void set_tag_name(std::string const& name);
    virtual std::string get_value() const;
    virtual void set_value(std::string const& text);
    virtual std::vector<node_impl*> get_child_owners() const;

    std::string const& get_entry_name() const noexcept { return entry_name_; }
    void set_entry_name(std::string name) { entry_name_ = std::move(name); }
    // The tag of an element or the document node, the text of a text node.
    std::string const& tag_or_text() const noexcept { return tag_or_text_; }

    bool is_writable() const noexcept { return writable_; }
    void set_writable(bool writable) const noexcept { writable_ = writable; }
    // The live node presenting this content; null once only snapshots hold it.
    node_impl* owner() const noexcept { return owner_; }
    void set_owner(node_impl* owner) const noexcept { owner_ = owner; }

    // Number of writable copies made in this process (diagnostics, tests).
    static std::uint64_t copies_made() noexcept;

protected:
    explicit node_data(node_impl* owner) : owner_(owner) {}
    node_data(node_data const& source, int copy_tag);
    static void count_copy() noexcept;

    std::string entry_name_;
    std::string tag_or_text_;

private:
    mutable bool writable_ = true;
    mutable node_impl* owner_ = nullptr;
};

// Content of an element or of the document node.
class parent_data : public node_data {
public:
    static node_data_ptr create(node_impl* owner);

    bool can_have_children() const override;
    node_data_ptr writable_copy() const override;
    void replace_child_data(node_data const* old_data, const_node_data_ptr new_data) override;
    void insert_child_data(const_node_data_ptr new_data, node_data const* before) override;
    void remove_child_data(node_data const* data) override;
    node_impl* find_next_child_owner(node_data const* data) const override;
    node_impl* find_previous_child_owner(node_data const* data) const override;
    node_impl* first_child_owner() const override;
    node_impl* last_child_owner() const override;
    std::uint64_t child_count() const override;
    child_data_list const& get_children() const override;
    std::string get_attribute_value(std::string const& name) const override;
    void store_attribute(std::string const& name, std::string const& value) override;
    attribute_map const& attribute_range() const override;
    std::string get_tag_name() const override;
    void set_tag_name(std::string const& name) override;
    std::string get_value() const override;
    void set_value(std::string const& text) override;
    std::vector<node_impl*> get_child_owners() const override;

    // Position of `data` among the children, or child_count() when absent.
    std::size_t index_of(node_data const* data) const noexcept;

    explicit parent_data(node_impl* owner) : node_data(owner) {}
    parent_data(parent_data const& source, int copy_tag);

private:
    child_data_list children_;
    attribute_map attributes_;
};

} // namespace tollary::trevo
