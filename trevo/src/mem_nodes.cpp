#include "trevo/mem_nodes.hpp"

#include <iterator>
#include <vector>

#include "internals.hpp"
#include "kerrow/core/body.hpp"
#include "trevo/treeutil/relations.hpp"

namespace tollary::trevo {

// ---------------------------------------------------------------------------
// Component types

node_component_types const& node_components() {
    static node_component_types const types = [] {
        using kerrow::component_registry;
        using kerrow::component_type;
        node_component_types t{};
        t.child_listeners = component_registry::register_type(std::make_unique<component_type<listener_set>>());
        t.listeners = component_registry::register_type(std::make_unique<component_type<listener_set>>());
        t.named = component_registry::register_type(std::make_unique<component_type<datamap_t>>());
        t.entry_index = component_registry::register_type(std::make_unique<component_type<mem_exotic>>());
        return t;
    }();
    return types;
}

namespace {
// The types are registered when the library is loaded, in the order above.
[[maybe_unused]] node_component_types const& registered_at_load = node_components();

// A node's storage: its count block in front (see kerrow::counted_body),
// then the object, over at most two cache lines.
inline void prefetch_node(node_impl const* n) noexcept {
    if (!n) return;
    // An address only: a node made otherwise has no block there.
    auto const* storage = reinterpret_cast<char const*>(reinterpret_cast<std::uintptr_t>(n) - 16);
    __builtin_prefetch(storage);
    __builtin_prefetch(storage + 64);
}

listener_set const& no_listeners() {
    static listener_set const empty;
    return empty;
}

// Releasing a child from its parent's teardown destroys the child, whose
// teardown releases its children in turn. Nested like that, a deep tree
// would take a stack frame per level and overflow the stack. Up to
// `nested_releases` levels the children go at once (children before their
// parent, in order); below that they are handed to the outermost release
// on the thread, which takes them from a list, so the stack a teardown
// needs does not depend on the depth.
constexpr int nested_releases = 64;
thread_local int release_depth = 0;
thread_local std::vector<node_impl*>* deferred_releases = nullptr; // the outermost release's list

void release_child(node_impl* c) noexcept {
    if (release_depth >= nested_releases) {
        deferred_releases->push_back(c);
        return;
    }
    bool const outermost = release_depth == 0;
    std::vector<node_impl*> pending;
    if (outermost) deferred_releases = &pending;
    ++release_depth;
    intrusive_ptr_release(c);
    if (outermost) {
        while (!pending.empty()) {
            node_impl* next = pending.back();
            pending.pop_back();
            intrusive_ptr_release(next);
        }
        deferred_releases = nullptr;
    }
    --release_depth;
}
} // namespace

// ---------------------------------------------------------------------------
// mem_parent

mem_parent::~mem_parent() {
    // Children that are still referenced elsewhere survive, detached.
    // Releasing a child changes nothing in this list, so it is walked in
    // place.
    //
    // A writable content held by this node alone was never part of a
    // snapshot (a snapshot, or the copy of a content that a snapshot shares,
    // marks the contents it shares as not writable), so no other thread has
    // read its list. Then each child's entry is dropped before the child is
    // released: the child holds its content alone too, and each content dies
    // with its node, in this one walk while it is in cache, instead of in a
    // second walk over the whole (cold) subtree when the top content goes.
    // A child that survives keeps its content.
    //
    // Otherwise a snapshot shares this list, and the children's contents
    // with it (also the children of a chunk that another list holds, which
    // nothing marked): each is marked as not writable, so that a child that survives
    // this node copies its content before changing it, as it would have
    // while attached.
    //
    // Each child's parts are far apart in memory and rarely cached: they are
    // asked for a few children ahead, in the order they are reached (content,
    // then its node, attributes and first child, then that child's node and
    // text), so that their fetches overlap instead of following one another.
    auto& kids = node_internals::children_of(static_cast<parent_data&>(const_cast<node_data&>(read())));
    bool const sole = content_->is_writable() && content_.use_count() == 1;
    for (std::size_t i = 0, n = kids.size(); i < n; ++i) {
        if (i + 8 < n) __builtin_prefetch(kids[i + 8].get());
        if (i + 4 < n) {
            node_data const* d = kids[i + 4].get();
            prefetch_node(d->owner());
            node_internals::prefetch_parts(d);
        }
        if (i + 2 < n) {
            if (node_data const* g = node_internals::first_child_content(kids[i + 2].get())) {
                prefetch_node(g->owner());
                node_internals::prefetch_parts(g);
            }
        }
        node_data const* content = kids[i].get();
        node_impl* c = content->owner();
        node_internals::parent_of(*c) = nullptr;
        if (!sole || kids.is_shared_at(i))
            content->set_writable(false);
        else if (node_internals::content_of(*c).get() == content)
            kids.replace(i, nullptr);
        release_child(c);
    }
}

listener_set const& mem_parent::listeners() const {
    std::size_t const i = node_components().listeners;
    return components_.has(i) ? components_.get_as<listener_set>(i) : no_listeners();
}

void mem_parent::add_listener(listener* l) { components_.acquire_as<listener_set>(node_components().listeners).add(l); }

std::uint64_t mem_parent::remove_listener(listener* l) {
    std::size_t const i = node_components().listeners;
    return components_.has(i) ? components_.acquire_as<listener_set>(i).remove(l) : 0;
}

listener_set const& mem_parent::child_listeners() const {
    std::size_t const i = node_components().child_listeners;
    return components_.has(i) ? components_.get_as<listener_set>(i) : no_listeners();
}

void mem_parent::add_child_listener(listener* l) {
    components_.acquire_as<listener_set>(node_components().child_listeners).add(l);
}

std::uint64_t mem_parent::remove_child_listener(listener* l) {
    std::size_t const i = node_components().child_listeners;
    return components_.has(i) ? components_.acquire_as<listener_set>(i).remove(l) : 0;
}

kerrow::body const* mem_parent::get_component(std::string const& key) const {
    std::size_t const i = node_components().named;
    if (!components_.has(i)) return nullptr;
    auto const& map = components_.get_as<datamap_t>(i);
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second.get();
}

kerrow::body* mem_parent::get_component(std::string const& key) {
    return const_cast<kerrow::body*>(static_cast<mem_parent const*>(this)->get_component(key));
}

void mem_parent::set_component(std::string const& key, std::shared_ptr<kerrow::body> component) {
    auto& map = components_.acquire_as<datamap_t>(node_components().named);
    std::shared_ptr<kerrow::body> previous = std::move(map[key]);
    map[key] = std::move(component);
    // `previous` is released here, after the map is consistent again.
}

void mem_parent::remove_component(std::string const& key) {
    auto& map = components_.acquire_as<datamap_t>(node_components().named);
    auto it = map.find(key);
    if (it == map.end()) return;
    std::shared_ptr<kerrow::body> previous = std::move(it->second);
    map.erase(it);
}

void mem_parent::clear_components() {
    // The whole subtree, children before their parent, with a list of our
    // own: a tree a client builds may nest deeper than the thread's stack
    // allows for recursion.
    std::vector<node> order{node(this)};
    for (std::size_t at = 0; at < order.size(); ++at) {
        auto* parent = dynamic_cast<mem_parent*>(order[at].get());
        if (!parent) continue;
        for (node_impl* c : parent->read().get_child_owners()) order.emplace_back(c);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (auto* parent = dynamic_cast<mem_parent*>(it->get()))
            parent->release_own_components();
        else
            (*it)->clear_components();
    }
}

void mem_parent::release_own_components() {
    std::size_t const i = node_components().named;
    if (!components_.has(i)) return;
    datamap_t released;
    released.swap(components_.acquire_as<datamap_t>(i));
    // Components are destroyed with `released`, while this node's map is empty.
}

unsigned mem_parent::component_mask() const noexcept {
    auto const& t = node_components();
    unsigned mask = 0;
    if (components_.has(t.child_listeners)) mask |= 1u;
    if (components_.has(t.listeners)) mask |= 2u;
    if (components_.has(t.named)) mask |= 4u;
    if (components_.has(t.entry_index)) mask |= 8u;
    return mask;
}

bool mem_parent::has_entry_index() const noexcept { return entry_index() != nullptr; }

bool mem_parent::unattended() const noexcept {
    auto const& t = node_components();
    for (std::size_t i : {t.child_listeners, t.listeners})
        if (components_.has(i) && !components_.get_as<listener_set>(i).empty()) return false;
    return !components_.has(t.named) || components_.get_as<datamap_t>(t.named).empty();
}

mem_exotic* mem_parent::held_entry_index() const noexcept {
    return components_.find_as<mem_exotic>(node_components().entry_index);
}

void mem_parent::build_index_if_needed() const {
    std::size_t const i = node_components().entry_index;
    if (components_.has(i) || read().child_count() <= 9) return;
    auto& ex = components_.acquire_as<mem_exotic>(i);
    for (auto const& c : read().get_children())
        if (node_impl* owner = c->owner()) ex.index.insert(owner); // first one wins
}

void mem_parent::index_remove(std::string const& name, node_impl const* n) const noexcept {
    if (mem_exotic* ex = entry_index()) ex->index.erase(name, n);
}

void mem_parent::index_add(node_impl& n) const {
    if (mem_exotic* ex = entry_index()) ex->index.insert(&n);
}

node_impl* mem_parent::child(std::string const& entry_name) const {
    build_index_if_needed();
    if (mem_exotic* ex = entry_index()) return ex->index.find(entry_name);
    for (auto const& c : read().get_children())
        if (c->get_entry_name() == entry_name) return c->owner();
    return nullptr;
}

namespace {

// Counts the characters after position `start` up as a decimal number:
// x#9 -> x#10, x#199 -> x#200.
std::string increment_suffix(std::string s, std::size_t start) {
    std::size_t i = s.size() - 1;
    for (;;) {
        char& c = s[i];
        c = static_cast<char>(c + 1);
        if (c >= '0' && c <= '9') return s;
        c = '0';
        if (i == start) {
            s[start] = '1';
            s += '0';
            return s;
        }
        --i;
    }
}

} // namespace

std::string mem_parent::assign_entry_name(node_impl& n, std::string wanted) const {
    if (wanted.empty()) wanted = n.name();
    build_index_if_needed();
    if (mem_exotic* ex = entry_index()) {
        if (!ex->index.find(wanted)) return wanted;
        std::string const base = wanted.substr(0, wanted.find('#'));
        // The greatest name ordering before base + "$": the highest base#N.
        std::string result = base + "#2";
        if (std::string const* k = ex->index.greatest_hashed_before(base + "$")) {
            if (k->size() > base.size() + 1 && k->compare(0, base.size(), base) == 0 && (*k)[base.size()] == '#')
                result = increment_suffix(*k, base.size() + 1);
        }
        return result;
    }
    auto taken = [this](std::string const& name) {
        for (auto const& c : read().get_children())
            if (c->get_entry_name() == name) return true;
        return false;
    };
    if (!taken(wanted)) return wanted;
    auto const hash = wanted.rfind('#');
    std::string const base = hash == std::string::npos ? wanted : wanted.substr(0, hash);
    for (unsigned k = 2;; ++k) {
        std::string candidate = base + "#" + std::to_string(k);
        if (!taken(candidate)) return candidate;
    }
}

node mem_parent::take_out(node_impl& c) {
    node previous(c.previous_sibling());
    mutate().remove_child_data(node_internals::content_of(c).get());
    index_remove(c.get_entry_name(), &c);
    node_internals::parent_of(c) = nullptr;
    intrusive_ptr_release(&c); // the caller's handle keeps it alive
    return previous;
}

void mem_parent::put_in(node const& n, node_impl* before) {
    std::string name = assign_entry_name(*n, n->get_entry_name());
    // Renamed while still detached, so no path above is copied for it.
    if (name != n->get_entry_name()) node_internals::mutate(*n).set_entry_name(std::move(name));
    index_add(*n);
    node_data const* before_data =
        before && before->parent() == this ? node_internals::content_of(*before).get() : nullptr;
    mutate().insert_child_data(node_internals::content_of(*n), before_data);
    intrusive_ptr_add_ref(n.get());
    node_internals::parent_of(*n) = this;
}

void mem_parent::append_built(node child) {
    node_impl& n = *child;
    // put_in(n, nullptr) with one lookup of the name: most names are free.
    mem_exotic* ex = entry_index();
    if (!ex && read().child_count() > 9) {
        build_index_if_needed();
        ex = entry_index();
    }
    std::string const& current = n.get_entry_name();
    bool placed = false;
    if (!current.empty()) {
        if (ex) {
            placed = ex->index.insert_if_free(&n);
        } else {
            placed = true;
            for (auto const& c : read().get_children())
                if (c->get_entry_name() == current) {
                    placed = false;
                    break;
                }
        }
    }
    if (!placed) {
        std::string name = assign_entry_name(n, current);
        if (name != n.get_entry_name()) node_internals::mutate(n).set_entry_name(std::move(name));
        if (ex) ex->index.insert(&n);
    }
    // A detached parent being built is its content's only holder.
    node_data& content = !parent_ && content_->is_writable() ? *content_ : mutate();
    content.insert_child_data(node_internals::content_of(n), nullptr);
    // The handle's reference is this parent's from here on.
    (void)child.detach();
    node_internals::parent_of(n) = this;
}

void node_internals::append_built(mem_parent& parent, node child) { parent.append_built(std::move(child)); }

void mem_parent::rename_child(node_impl& c, std::string const& wanted) {
    std::string const old_name = c.get_entry_name();
    std::string result = assign_entry_name(c, wanted);
    if (result == old_name) return;
    index_remove(old_name, &c);
    node_internals::mutate(c).set_entry_name(std::move(result));
    index_add(c);
}

void node_internals::rename(node_impl& n, std::string const& wanted) {
    dynamic_cast<mem_parent&>(*n.parent()).rename_child(n, wanted);
}

namespace {
void check_not_ancestor(node_impl const* parent, node_impl const* n) {
    for (node_impl const* x = parent; x; x = x->parent())
        if (x == n) throw trevo_error("Cannot insert a node as a descendant to itself!");
}
} // namespace

void mem_parent::insert_child(node const& new_child, node const& reference) {
    if (!new_child) throw wrong_node_type();
    check_not_ancestor(this, new_child.get());
    node self(this);
    node old_parent(new_child->parent());
    bool same_root = false;
    std::string old_name;
    node old_previous;
    if (old_parent) {
        same_root = treeutil::has_same_root(self, old_parent);
        old_name = new_child->get_entry_name();
        old_previous = dynamic_cast<mem_parent&>(*old_parent).take_out(*new_child);
    }
    put_in(new_child, reference.get());

    if (!old_parent) {
        if (!detail::parent_has_receivers(this)) return;
        auto call = [&](listener& l) { l.child_inserted(self, new_child); };
        detail::event a{detail::event_call(call)};
        detail::set_parent_receivers(a, this);
        detail::notify(this, a);
        return;
    }
    weak_node const weak_old(old_parent);
    if (same_root) {
        auto moved = [&](listener& l) { l.child_moved(self, new_child, weak_old.lock(), old_name, old_previous); };
        auto away = [&](listener& l) { l.child_moved_away(self, new_child, weak_old.lock(), old_name, old_previous); };
        detail::event a{detail::event_call(moved)};
        detail::event b{detail::event_call(away)};
        detail::set_parent_receivers(a, this);
        detail::set_parent_receivers(b, old_parent.get());
        detail::notify(this, a, &b);
    } else {
        auto inserted = [&](listener& l) { l.child_inserted(self, new_child); };
        auto removed = [&](listener& l) { l.child_moved_out(weak_old.lock(), new_child, old_name, old_previous); };
        detail::event a{detail::event_call(inserted)};
        detail::event b{detail::event_call(removed)};
        detail::set_parent_receivers(a, this);
        detail::set_parent_receivers(b, old_parent.get());
        detail::notify(this, a, &b);
    }
}

void mem_parent::remove_child(node const& child) {
    if (!child) throw wrong_node_type();
    if (!child->parent())
        throw trevo_error("Tried to remove already detached node. Cannot remove node more than once");
    if (child->parent() != this) throw trevo_error("Can't remove child belonging to other parent.");
    node self(this);
    node previous = take_out(*child);
    auto call = [&](listener& l) { l.child_removed(self, child, previous); };
    detail::event a{detail::event_call(call)};
    detail::set_parent_receivers(a, this);
    detail::notify(this, a);
}

void mem_parent::replace_child(node const& old_child, node const& replacement) {
    if (!old_child || !replacement) throw wrong_node_type();
    node self(this);
    while (node_impl* x = replacement->parent()) x->remove_child(replacement);
    node next(old_child->next_sibling());
    if (!old_child->parent())
        throw trevo_error("Tried to remove already detached node. Cannot remove node more than once");
    if (old_child->parent() != this) throw trevo_error("Can't remove child belonging to other parent.");
    take_out(*old_child);
    check_not_ancestor(this, replacement.get());
    put_in(replacement, next.get());
    weak_node const weak_next(next);
    next.reset();
    auto call = [&](listener& l) { l.child_replaced(self, old_child, replacement, weak_next.lock()); };
    detail::event a{detail::event_call(call)};
    detail::set_parent_receivers(a, this);
    detail::notify(this, a);
}

// ---------------------------------------------------------------------------
// MemElement

MemElement::MemElement(document doc, std::string const& tag) : memory_element_base(std::move(doc)) {
    node_data_ptr content = parent_data::create(this);
    content->set_entry_name(tag);
    content->set_tag_name(tag);
    init_state(std::move(content));
}

MemElement::MemElement(document doc, std::string const& tag, std::string entry)
    : memory_element_base(std::move(doc)) {
    init_state(parent_data::create(this, tag, std::move(entry)));
}

MemElement::~MemElement() = default;

document MemElement::get_document() const { return doc_; }
document MemElement::get_document() { return doc_; }
std::string MemElement::name() const { return read().get_tag_name(); }
node_types::nodetype MemElement::type() const { return node_types::element_node; }
void MemElement::insert_before(node const& new_child, node const& reference) { insert_child(new_child, reference); }

stringmap MemElement::all_attributes() const {
    attribute_map all = read().attribute_range();
    all["name"] = get_entry_name();
    return stringmap(all.begin(), all.end());
}

// ---------------------------------------------------------------------------
// MemText

MemText::MemText(std::string_view text) {
    node_data_ptr content = node_data::create_text(this, text); // named "_"
    init_state(std::move(content));
}

MemText::~MemText() = default;

namespace {
[[noreturn]] void no_document() { throw trevo_error("trevo: text does not have document reference"); }
} // namespace

document MemText::get_document() const { no_document(); }
document MemText::get_document() { no_document(); }
std::string MemText::name() const { return "#text"; }
node_types::nodetype MemText::type() const { return node_types::text_node; }

void MemText::value(std::string text) {
    if (text == read().tag_or_text()) return;
    // The old text is taken out and the new one moved in: a long text is
    // never copied on its way into the tree. A content shared with a
    // snapshot is copied without its text, which stays there; held here,
    // the listeners read it.
    node_data_ptr const before = node_internals::content_of(*this);
    node_data& content = mutate(false);
    bool const copied = &content != before.get();
    std::string const moved_out = content.replace_value(std::move(text));
    std::string const& old_text = copied ? before->tag_or_text() : moved_out;
    node_impl* p = parent();
    if (!p) return; // a detached text changes silently
    // What the listeners read as the new text: the stored one, its content
    // held while they run.
    node_data_ptr const held = node_internals::content_of(*this);
    std::string const& new_text = held->tag_or_text();
    // Changed in place: the parent's content (writable now, as mutate made
    // the whole chain) keeps its counts of kinds. A copy went into the
    // parent's children still empty: that is the text its counts last saw.
    std::string_view const counted_old = copied ? std::string_view() : std::string_view(old_text);
    if (counted_old.empty() != new_text.empty())
        static_cast<parent_data&>(*node_internals::content_of(*p)).child_text_changed(held.get(), this, counted_old);
    node self(this);
    auto call = [&](listener& l) { l.text_changed(self, old_text, new_text); };
    detail::event e{detail::event_call(call)};
    e.second_owner = node(p);
    e.second = detail::iterable(p->child_listeners());
    if (memory_document* d = detail::top_document(this)) {
        e.doc = d;
        e.doc_owner = node(static_cast<node_impl*>(d));
    }
    detail::notify(p, e);
}

void MemText::insert_before(node const&, node const&) {}
void MemText::remove_child(node const&) {}
void MemText::replace_child(node const&, node const&) {}
kerrow::body const* MemText::get_component(std::string const&) const { return nullptr; }
kerrow::body* MemText::get_component(std::string const&) { return nullptr; }
void MemText::set_component(std::string const&, std::shared_ptr<kerrow::body>) {}
void MemText::remove_component(std::string const&) {}
listener_set const& MemText::listeners() const { throw trevo_error("text node has no listeners"); }
void MemText::add_listener(listener*) {}
std::uint64_t MemText::remove_listener(listener*) { return 0; }
listener_set const& MemText::child_listeners() const { throw trevo_error("text node has no child listeners"); }
void MemText::add_child_listener(listener*) {}
std::uint64_t MemText::remove_child_listener(listener*) { return 0; }
void MemText::clear_components() {}

} // namespace tollary::trevo
