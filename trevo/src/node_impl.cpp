#include "trevo/node.hpp"

#include <atomic>
#include <iostream>

#include "internals.hpp"
#include "kerrow/xml/escape.hpp"
#include "trevo/mem_nodes.hpp"

namespace tollary::trevo {

node const node::null;

node_impl::~node_impl() {
    // Snapshots may keep the content; it no longer has a live owner.
    if (content_ && content_->owner() == this) content_->set_owner(nullptr);
}

std::string node_impl::name() const { return std::string(); }
node_types::nodetype node_impl::type() const { return node_types::unknown_node; }
void node_impl::value(std::string) { throw trevo_error("Can't set value on this type of node"); }

std::string const& node_impl::text_value() const noexcept {
    static std::string const none;
    return content_->is_parent() ? none : content_->tag_or_text();
}

node_impl* node_impl::child(std::string const&) const { throw trevo_error("This node type does not have children."); }
stringmap node_impl::all_attributes() const { return stringmap(); }
memory_document* node_impl::as_memory_document() { return nullptr; }
memory_document const* node_impl::as_memory_document() const { return nullptr; }

node_impl* node_impl::next_sibling() const noexcept {
    if (!parent_) return nullptr;
    auto const& siblings = static_cast<parent_data const&>(*parent_->content_);
    std::size_t i = siblings.index_of(content_.get(), this);
    auto const& kids = siblings.get_children();
    if (i + 1 >= kids.size()) return nullptr;
    node_impl* next = kids[i + 1]->owner();
    if (next) siblings.learn_place(*next, i + 1);
    return next;
}

node_impl* node_impl::previous_sibling() const noexcept {
    if (!parent_) return nullptr;
    auto const& siblings = static_cast<parent_data const&>(*parent_->content_);
    std::size_t i = siblings.index_of(content_.get(), this);
    auto const& kids = siblings.get_children();
    if (i == 0 || i >= kids.size()) return nullptr;
    node_impl* prev = kids[i - 1]->owner();
    if (prev) siblings.learn_place(*prev, i - 1);
    return prev;
}

std::string node_impl::get_attribute(std::string const& name) const {
    if (name == "name") return content_->get_entry_name();
    return content_->get_attribute_value(name);
}

stringmap node_impl::plain_attributes() const {
    attribute_map const& range = content_->attribute_range();
    return stringmap(range.begin(), range.end());
}

const_node_data_ptr node_impl::create_snapshot() const {
    content_->set_writable(false);
    return content_;
}

node_data& node_impl::mutate(bool keep_value) {
    // T: the node nearest to the root whose content is shared.
    node_impl* topmost_shared = nullptr;
    for (node_impl* x = this; x; x = x->parent_)
        if (!x->content_->is_writable() ||
            (x->parent_ && static_cast<parent_data const&>(*x->parent_->content_).shares_child(x->content_.get(), x)))
            topmost_shared = x;
    if (!topmost_shared) return *content_;
    // A detached top whose content nobody else holds any more (the
    // snapshot or parent that shared it is gone) is its own again: no copy.
    if (topmost_shared == this && !parent_ && content_.use_count() == 1) {
        // Pairs with the release of the last other holder, on any thread.
        std::atomic_thread_fence(std::memory_order_acquire);
        content_->set_writable(true);
        return *content_;
    }

    node_data_ptr old = content_; // keeps the old content alive while relinking
    content_ = keep_value ? old->writable_copy() : old->writable_copy_without_value();
    node_impl* x = this;
    while (x != topmost_shared) {
        node_impl* a = x->parent_;
        node_data_ptr a_old = a->content_;
        a->content_ = a_old->writable_copy();
        a->content_->replace_child_data(old.get(), x->content_);
        old = std::move(a_old);
        x = a;
    }
    if (node_impl* p = topmost_shared->parent_) p->content_->replace_child_data(old.get(), topmost_shared->content_);
    return *content_;
}

std::string escaped_attribute_name(std::string const& name) {
    return kerrow::xml_escape_non_valid_attribute_characters_with_special_words(name);
}

std::string escaped_element_name(std::string const& name) {
    return kerrow::xml_escape_non_valid_element_characters_with_special_words(name);
}

namespace detail {

bool wanted_entry_name(std::string_view value, std::string& wanted) {
    if (value.size() <= 2 && (value == "." || value == "..")) return false;
    wanted.assign(value);
    // Most names hold neither a slash nor a byte above ASCII: nothing to repair.
    bool plain = true;
    for (char c : value)
        if (c == '/' || static_cast<unsigned char>(c) >= 0x80) {
            plain = false;
            break;
        }
    if (plain) return true;
    if (repair_slashes(wanted))
        std::cerr << "Slash is illegal in name attribute: " << value << "\nRenamed to: " << wanted << "\n";
    if (repair_utf8(wanted)) std::cerr << "Invalid UTF-8 in name attribute. Renamed to: " << wanted << "\n";
    return true;
}

} // namespace detail

namespace {

// The receivers of an attribute change of `n`, its call set by
// raise_attribute_changed; none for a text node, whose raising fails.
detail::event attribute_receivers(node_impl& n) {
    static auto nothing = [](listener&) {};
    detail::event e{detail::event_call(nothing)};
    if (n.type() != node_types::text_node) detail::set_node_receivers(e, &n);
    return e;
}

void raise_attribute_changed(node_impl& n, detail::event& e, std::string const& name, std::string const& old_value,
                             std::string const& new_value) {
    // Raising asks the node for its document: a text node fails here.
    if (n.type() == node_types::text_node) (void)n.get_document();
    node self(&n);
    auto call = [&](listener& l) { l.attribute_changed(self, name, old_value, new_value); };
    e.call = detail::event_call(call);
    detail::notify(&n, e);
}

} // namespace

void node_impl::set_attribute(std::string const& name, std::string const& value) {
    // Raising the change fails on a text node; everywhere else the old
    // value is kept for the event only when someone will hear it.
    auto heard = [this](detail::event const& e) { return type() == node_types::text_node || detail::has_receivers(e); };
    if (name == "name") {
        std::string wanted;
        if (!detail::wanted_entry_name(value, wanted)) return;
        if (wanted == content_->get_entry_name()) return;
        detail::event e = attribute_receivers(*this);
        bool const raise = heard(e);
        std::string old_name;
        if (raise) old_name = content_->get_entry_name();
        if (parent_)
            node_internals::rename(*this, wanted);
        else
            mutate().set_entry_name(std::move(wanted));
        if (!raise) return;
        std::string const new_name = content_->get_entry_name();
        if (new_name != old_name) raise_attribute_changed(*this, e, "name", old_name, new_name);
        return;
    }
    std::string escaped;
    std::string const& stored = kerrow::is_valid_xml_name(name) ? name : (escaped = escaped_attribute_name(name));
    attribute_map const& present = content_->attribute_range();
    auto const it = present.find(stored);
    std::string_view const old_value = it == present.end() ? std::string_view() : std::string_view(it->second);
    if (old_value == value) return;
    // The receivers found once, before the store (which changes none of
    // them): whether anyone hears, and then whom to call.
    detail::event e = attribute_receivers(*this);
    if (!heard(e)) {
        mutate().store_attribute(stored, value);
        return;
    }
    std::string const old_copy(old_value); // the store below replaces it
    mutate().store_attribute(stored, value);
    raise_attribute_changed(*this, e, stored, old_copy, value);
}

} // namespace tollary::trevo
