#pragma once

// Internal machinery shared by the node classes: notification delivery and
// privileged access to node fields.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "trevo/document.hpp"
#include "trevo/listener.hpp"
#include "trevo/memory_document.hpp"
#include "trevo/node.hpp"

namespace tollary::trevo {

class mem_parent;

struct node_internals {
    static node_impl*& parent_of(node_impl& n) noexcept { return n.parent_; }
    static node_data_ptr const& content_of(node_impl const& n) noexcept { return n.content_; }
    static node_data& mutate(node_impl& n) { return n.mutate(); }
    // The place as its parent's content encodes it (parent_data::learn_place).
    static void set_sibling_hint(node_impl const& n, std::uint64_t hint) noexcept { n.sibling_hint_ = hint; }
    static std::uint64_t sibling_hint(node_impl const& n) noexcept { return n.sibling_hint_; }
    // Renames a child through its parent's naming rules.
    static void rename(node_impl& n, std::string const& wanted);
    // Appends a new detached child to a parent being built, which nobody
    // hears: insert_before's naming, without its checks and notification.
    // The parent takes over the handle's reference (no count changes).
    static void append_built(mem_parent& parent, node child);
    // The document an element belongs to (document_impl::adopt_node changes it).
    static document& document_of(memory_element_base& e) noexcept { return e.doc_; }

    // The children of a parent's content, without the virtual call.
    static child_data_list& children_of(parent_data& d) noexcept { return d.children_; }
    // Asks the caches for what tearing down the subtree of `d` reads first:
    // its attributes and first child's content (a parent), or its text's
    // bytes (a text). Touches `d` itself, so `d` should be cached by now.
    static node_data const* first_child_content(node_data const* d) noexcept {
        if (!d->is_parent()) return nullptr;
        auto const& kids = static_cast<parent_data const*>(d)->children_;
        return kids.empty() ? nullptr : kids.front().get();
    }
    static void prefetch_parts(node_data const* d) noexcept {
        if (d->is_parent()) {
            auto const* p = static_cast<parent_data const*>(d);
            // begin() reads only the pointer (empty() would wait for the block).
            if (auto const* pairs = p->attributes_.begin()) {
                auto const* a = reinterpret_cast<char const*>(pairs) - 8; // the block's header
                __builtin_prefetch(a);
                __builtin_prefetch(a + 64);
            }
            if (!p->children_.empty()) __builtin_prefetch(p->children_.front().get());
        } else {
            // The heap block's size word sits in front of the bytes.
            __builtin_prefetch(reinterpret_cast<char const*>(
                reinterpret_cast<std::uintptr_t>(d->tag_or_text_.data()) - sizeof(std::size_t)));
        }
    }
};

namespace detail {

// The entry name that a "name" attribute of `value` asks for, repaired,
// each repair reported on std::cerr; false for "." and "..", which are
// ignored.
bool wanted_entry_name(std::string_view value, std::string& wanted);

// Non-owning reference to the callable that calls one listener operation.
class event_call {
public:
    // Constrained so that copying an event_call copies it instead of
    // wrapping it.
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, event_call>)
    explicit event_call(F& f) noexcept
        : object_(&f), call_([](void* o, listener& l) { (*static_cast<F*>(o))(l); }) {}
    void operator()(listener& l) const { call_(object_, l); }

private:
    void* object_;
    void (*call_)(void*, listener&);
};

// The receivers of one event. Handles keep the owners of the sets alive
// while the notification runs.
struct event {
    explicit event(event_call c) : call(c) {}

    event_call call;
    node first_owner;
    listener_set* first = nullptr; // null: none, or empty
    node second_owner;
    listener_set* second = nullptr;
    node doc_owner; // the memory document at the top of the tree, if any
    memory_document* doc = nullptr;

    std::size_t first_end = 0;
    std::size_t second_end = 0;
};

// A set to iterate, or null when it holds no entry (an empty set is not
// iterated and not touched).
inline listener_set* iterable(listener_set const& s) noexcept {
    return s.entry_count() ? const_cast<listener_set*>(&s) : nullptr;
}

// The memory document at the top of `n`'s tree, or null.
memory_document* top_document(node_impl* n) noexcept;

// Whether a change would reach anyone: set_parent_receivers or
// set_node_receivers would find a set to iterate or a document with
// document listeners. Lets a change that nobody hears skip building its
// event; cheap, and changes nothing.
bool parent_has_receivers(node_impl* parent);
// The parts of whether a node's change reaches anyone: the node's
// listeners or its parent's child listeners;
// document listeners of the document at the top of its tree (the same for
// every node of one tree).
bool node_has_own_receivers(node_impl* n);
bool document_listened(node_impl* n) noexcept;

// Receivers: P's listeners and child listeners, document of P.
void set_parent_receivers(event& e, node_impl* parent);
// Receivers: the node's listeners, its parent's child listeners, its document.
void set_node_receivers(event& e, node_impl* n);
// Whether the receivers set hold anyone to call.
bool has_receivers(event const& e) noexcept;

// Delivers event a (and b, the other side of the same change) to every
// receiver: read-only listeners first, then read-write ones; within a
// pass b before a. `flag_node` gives the document whose read-only flag is
// raised during the read-only pass.
void notify(node_impl* flag_node, event& a, event* b = nullptr);

} // namespace detail

// Escapes an attribute or element name unless it already is valid.
std::string escaped_attribute_name(std::string const& name);
std::string escaped_element_name(std::string const& name);

} // namespace tollary::trevo
