#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "trevo/attribute_map.hpp"
#include "trevo/child_data_list.hpp"

namespace tollary::trevo {

class node_impl;
class node_data;
struct node_internals;

// const_node_data_ptr and child_data_list: child_data_list.hpp.
using node_data_ptr = std::shared_ptr<node_data>;
// Attributes of an element's content (attribute_map.hpp): in byte-wise
// name order; "name" is never stored there, it is the entry name.

// Content of a node: text_data (text node) or parent_data (element,
// document node).
//
// Content is shared copy-on-write between the live tree and snapshots. It
// is changed in place only while `is_writable`: once a snapshot or a copied
// parent content shares it, the live node installs a copy before changing
// anything (node_impl::mutate). `writable` and `owner` are bookkeeping of
// the live tree, read and written only under the document lock; snapshot
// readers use only the entry name, tag or text, attributes and children.
//
// Contents are made with std::allocate_shared over kerrow::pool_allocator:
// one slot of the small-object pool holds the count and the object.
class node_data {
public:
    node_data(node_data const&) = delete;
    node_data& operator=(node_data const&) = delete;
    virtual ~node_data();


    // New text content: empty entry name and text, writable, owned by `owner`.
    static node_data_ptr create_text(node_impl* owner);
    // The same holding `text` (its bytes allocated to size), with the entry
    // name "_" every text node takes, set as it is made.
    static node_data_ptr create_text(node_impl* owner, std::string_view text);

    virtual bool can_have_children() const;
    // can_have_children without the call: a parent_data.
    bool is_parent() const noexcept { return (bits_ & parent_bit) != 0; }
    // A new writable object of the same class with the same content; this
    // object loses its owner, and (for parents) every shared child content
    // becomes not writable.
    virtual node_data_ptr writable_copy() const = 0;
    // The same with an empty value (a text's bytes not copied), for a
    // value about to be replaced; parents copy as writable_copy does.
    virtual node_data_ptr writable_copy_without_value() const { return writable_copy(); }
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
    virtual void store_attribute(std::string_view name, std::string_view value);
    // store_attribute of every pair in order, at once (readers of outside
    // documents: any number of attributes, in any order).
    virtual void store_attributes(std::vector<attribute_map::value_type>& batch);
    virtual attribute_map const& attribute_range() const;
    virtual std::string get_tag_name() const;
    virtual void set_tag_name(std::string const& name);
    virtual std::string get_value() const;
    // Stores `text` as the value and answers the value it replaces (moved
    // out, not copied); parents keep none.
    virtual std::string replace_value(std::string text);
    virtual std::vector<node_impl*> get_child_owners() const;

    inline std::string const& get_entry_name() const noexcept;
    void set_entry_name(std::string name);
    // The tag of an element or the document node, the text of a text node.
    std::string const& tag_or_text() const noexcept { return tag_or_text_; }

    bool is_writable() const noexcept { return (bits() & read_only_bit) == 0; }
    void set_writable(bool writable) const noexcept {
        std::uintptr_t const b = bits();
        set_bits(writable ? b & ~read_only_bit : b | read_only_bit);
    }
    // The live node presenting this content; null once only snapshots hold it.
    node_impl* owner() const noexcept { return reinterpret_cast<node_impl*>(bits() & ~flag_bits); }
    void set_owner(node_impl* owner) const noexcept {
        set_bits(reinterpret_cast<std::uintptr_t>(owner) | (bits() & flag_bits));
    }

    // Number of writable copies made in this process (diagnostics, tests).
    static std::uint64_t copies_made() noexcept;

protected:
    node_data(node_impl* owner, bool is_parent) noexcept;
    node_data(node_impl* owner, std::string_view text, bool is_parent = false);
    // copy_tag `copy_without_value`: the value is left empty.
    node_data(node_data const& source, int copy_tag);
    static constexpr int copy_without_value = 1;
    static void count_copy() noexcept;

    std::string tag_or_text_;

private:
    friend class text_data;
    friend class parent_data;
    friend struct node_internals;

    // Flags in the low bits of the owner pointer (nodes are aligned to 8).
    static constexpr std::uintptr_t read_only_bit = 1;
    static constexpr std::uintptr_t owned_entry_bit = 2; // text_data: its entry name is a heap string of its own
    static constexpr std::uintptr_t parent_bit = 4;      // this is a parent_data
    static constexpr std::uintptr_t flag_bits = 7;

    // Atomic (relaxed: plain moves) because the live tree's bookkeeping
    // (owner, writable) changes under the lock while snapshot readers on
    // other threads read the kind bits of the same word.
    std::uintptr_t bits() const noexcept { return bits_.load(std::memory_order_relaxed); }
    void set_bits(std::uintptr_t b) const noexcept { bits_.store(b, std::memory_order_relaxed); }

    mutable std::atomic<std::uintptr_t> bits_;
};

// Content of a text node.
class text_data final : public node_data {
public:
    explicit text_data(node_impl* owner) noexcept;
    text_data(node_impl* owner, std::string_view text);
    text_data(text_data const& source, int copy_tag);
    ~text_data() override;

    node_data_ptr writable_copy() const override;
    node_data_ptr writable_copy_without_value() const override;

private:
    friend class node_data;
    void set_entry(std::string name);

    // The entry name: a shared constant ("" or "_", what texts carry) or a
    // heap string of this object.
    std::string* entry_;
};

// Content of an element or of the document node.
class parent_data final : public node_data {
public:
    static node_data_ptr create(node_impl* owner);
    // The same with its tag and entry name set as it is made.
    static node_data_ptr create(node_impl* owner, std::string const& tag, std::string entry);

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
    void store_attribute(std::string_view name, std::string_view value) override;
    void store_attributes(std::vector<attribute_map::value_type>& batch) override;
    attribute_map const& attribute_range() const override;
    std::string get_tag_name() const override;
    void set_tag_name(std::string const& name) override;
    std::string get_value() const override;
    std::string replace_value(std::string text) override;
    std::vector<node_impl*> get_child_owners() const override;

    // Position of `data` among the children, or child_count() when absent.
    // The live node presenting a child keeps its place (its sibling hint):
    // the place of `holder`, else of the owner of `data`, is tried first,
    // so a child whose place holds is found without reading its siblings.
    // A place that no longer holds (an insertion or removal before it
    // moved the child) costs one pass, which finds `data` and sets every
    // child's place right again.
    //
    // A parent of many children (large_list and more) keeps a log of its
    // last insertions and removals before the end, and each place carries
    // the log's count at the time it was learnt: a place moved by the
    // changes since is brought up to date from the log, without reading a
    // sibling. Only a place older than the log is looked for, and then
    // among the children's pointers alone (no sibling's node is read).
    std::size_t index_of(node_data const* data, node_impl const* holder = nullptr) const noexcept;
    // Whether the child `data` (its node `holder`) is shared with another
    // content through a shared chunk of this list (child_data_list), so
    // that its own writable flag does not tell.
    bool shares_child(node_data const* data, node_impl const* holder) const noexcept {
        if (!children_.is_chunked()) return false;
        std::size_t const i = index_of(data, holder);
        return i < children_.size() && children_.is_shared_at(i);
    }
    // Number of look-ups that read the children (a pass, or a search in a
    // large list) made in this process (diagnostics, tests).
    static std::uint64_t place_passes() noexcept;
    // Children from which a parent keeps the log and the counts below.
    static constexpr std::size_t large_list = 4096;

    // Element children, and runs of non-empty text between them (empty
    // texts do not part a run): what a summary of the children says.
    // Constant time for a large list, which keeps the counts as it changes.
    struct child_kinds {
        std::uint64_t elements = 0;
        std::uint64_t text_runs = 0;
    };
    child_kinds count_child_kinds() const noexcept;
    // The child `child` (its node `holder`) had the text `old_text`
    // and was changed in place (the counts follow).
    void child_text_changed(node_data const* child, node_impl const* holder, std::string_view old_text) noexcept;

    explicit parent_data(node_impl* owner) noexcept : node_data(owner, true) {}
    parent_data(node_impl* owner, std::string const& tag, std::string&& entry)
        : node_data(owner, tag, true), entry_name_(std::move(entry)) {}
    parent_data(parent_data const& source, int copy_tag);
    ~parent_data() override;

private:
    friend class node_data;
    friend class node_impl;
    friend struct node_internals;
    struct large_state;
    struct large_state_deleter {
        void operator()(large_state* s) const noexcept;
    };

    // Tells the child's node its place `i` among these children.
    void learn_place(node_impl const& child, std::size_t i) const noexcept;
    // Keeps the counts of a large list: the child at `i` turns from kind
    // `before` into `after` (an insertion, a removal, a replacement).
    void kind_changed(std::size_t i, int before, int after, bool inserted) noexcept;

    // Names of elements are mostly distinct: each keeps its own.
    std::string entry_name_;
    child_data_list children_;
    attribute_map attributes_;
    // Large lists only (see index_of and count_child_kinds).
    std::unique_ptr<large_state, large_state_deleter> large_;
};

inline std::string const& node_data::get_entry_name() const noexcept {
    if (bits() & parent_bit) return static_cast<parent_data const*>(this)->entry_name_;
    return *static_cast<text_data const*>(this)->entry_;
}

} // namespace tollary::trevo
