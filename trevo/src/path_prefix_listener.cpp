#include "trevo/path_prefix_listener.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internals.hpp"
#include "places_below.hpp"
#include "trevo/known_reference_texts.hpp"
#include "trevo/node_data.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::trevo {

namespace {

// The nodes of `top`'s subtree in document order, `top` first, that pass
// `test`; the walk does not descend below a node that passes. Collected
// first so that what the callers do to each one cannot upset the walk.
// False when the walk gave up after `budget` nodes (`found` is then partial).
// The test sees the bare node: a handle for every node of a large subtree
// costs more than the walk itself.
template <class Test>
bool collect(node const& top, Test test, std::vector<node>& found,
             std::size_t budget = static_cast<std::size_t>(-1)) {
    return treeutil::walk_preorder(top.get(), budget, [&](node_impl* n) {
        bool const hit = test(n);
        if (hit) found.emplace_back(n);
        return !hit;
    });
}

template <class Test>
std::vector<node> collect(node const& top, Test test) {
    std::vector<node> found;
    collect(top, test, found);
    return found;
}

bool text_for_ref(node_impl const* n) { return is_reference_text(n); }

} // namespace

// Ends the reference path listener of a "ref" element, if it has one.
void path_prefix_listener::remove_ref_listener_of(node const& ref) {
    refs_.erase(ref.get());
    end_ref_listener(ref);
}

void path_prefix_listener::end_ref_listener(node const& ref) {
    auto* holder = dynamic_cast<path_listener_ptr*>(ref->get_component("ref"));
    if (holder) {
        if (auto l = std::dynamic_pointer_cast<ref_path_listener>(holder->get())) {
            ref->set_attribute("exists", "");
            ref->get_document()->ref_removed(l->get_path(), ref);
        }
    }
    ref->remove_component("ref");
}

namespace {
thread_local path_prefix_listener::removed_references* innermost_removal = nullptr;
} // namespace

path_prefix_listener::removed_references::removed_references(node top)
    : top_(std::move(top)), outer_(innermost_removal) {
    innermost_removal = this;
}

path_prefix_listener::removed_references::~removed_references() {
    innermost_removal = outer_;
    try {
        disconnect();
    } catch (...) {
        // A listener of the detached subtree threw: what is left keeps
        // its listener until the subtree goes.
    }
}

path_prefix_listener::removed_references*
path_prefix_listener::removed_references::for_removal_of(node_impl const* top) {
    for (removed_references* r = innermost_removal; r; r = r->outer_)
        if (r->top_.get() == top) return r;
    return nullptr;
}

void path_prefix_listener::removed_references::disconnect(std::function<void()> const& pause) {
    if (walk_) {
        // The subtree is out of the tree, but whoever holds a node of it
        // may change it during a pause: the walk may then see a node
        // twice, and each text counts once.
        std::unordered_set<node_impl const*> seen;
        auto const visit = [&](node const& n) {
            if (text_for_ref(n.get()) && seen.insert(n.get()).second) texts_.push_back(n);
        };
        while (!walk_->step(walk_piece, visit))
            if (pause) pause();
        walk_.reset();
    }
    std::vector<node> const texts = std::move(texts_);
    texts_.clear();
    std::size_t steps = 0;
    for (node const& text : texts) {
        // One put back into the tree during a pause: its insertion kept
        // the listener, which is the element's again.
        node const ref(text->parent());
        if (ref && ref->name() == "ref" && !detail::top_document(ref.get())) end_ref_listener(ref);
        if (pause && ++steps % 8 == 0 && steps < texts.size()) pause();
    }
}

namespace {

// The reference listener of `ref` when it has one for `path` that a
// mapper keeps informed.
ref_path_listener* ref_listener_of(node const& ref, std::string const& path) {
    auto* holder = dynamic_cast<path_listener_ptr*>(ref->get_component("ref"));
    auto* l = holder ? dynamic_cast<ref_path_listener*>(holder->get().get()) : nullptr;
    return l && l->is_connected() && l->get_path() == path ? l : nullptr;
}

void connect_ref_listener(node const& ref, std::string const& path, std::uint64_t number = 0) {
    path_prefix_mapper* mapper = get_path_prefix_mapper(ref->get_document());
    auto l = std::make_shared<ref_path_listener>(weak_node(ref), path);
    auto holder = std::make_shared<path_listener_ptr>(l);
    l->connect(mapper, number);
    ref->set_component("ref", std::move(holder));
}

} // namespace

void path_prefix_listener::add_ref_listener_for(node const& ref, std::string const& path) {
    // One given before the element entered the tree is kept.
    if (!ref_listener_of(ref, path)) {
        auto const moved = moved_numbers_.find(ref.get());
        connect_ref_listener(ref, path, moved == moved_numbers_.end() ? 0 : moved->second);
    }
    remember_ref(ref);
}

path_prefix_listener::detached_references::detached_references(node top)
    : top_(std::move(top)), walk_(top_.get()),
      // Without a mapper no listener keeps a reference: the insertion's own
      // listener, if any, sets each one as it always has.
      connect_(top_ && top_->get_document()->get_component("path_prefix_mapper") != nullptr) {}

bool path_prefix_listener::detached_references::step(std::size_t steps) {
    // The subtree is the caller's own and does not change, so where the
    // walk stands stays valid between two steps.
    for (std::size_t spent = 0; walk_ && spent < steps; ++spent) {
        node_impl* const n = walk_.get();
        bool const hit = text_for_ref(n);
        if (hit) {
            texts_.emplace_back(n);
            node const ref(n->parent());
            std::string const path = n->value();
            if (connect_ && !ref_listener_of(ref, path)) {
                connect_ref_listener(ref, path);
                spent += 3;
            }
        }
        walk_.next(!hit);
    }
    return !walk_;
}

std::vector<node> path_prefix_listener::connect_detached_references(node const& top,
                                                                    std::function<void()> const& pause) {
    // The walk pauses every few hundred nodes.
    detached_references walk(top);
    while (!walk.step(256))
        if (pause) pause();
    return walk.take_texts();
}

void path_prefix_listener::remember_ref(node const& ref) {
    refs_.insert_or_assign(ref.get(), weak_node(ref));
    purge_refs();
}

void path_prefix_listener::remember_refs(std::vector<node> const& texts) {
    refs_.reserve(refs_.size() + texts.size());
    for (node const& text : texts) {
        node const ref(text->parent());
        refs_.insert_or_assign(ref.get(), weak_node(ref));
    }
    purge_refs();
}

void path_prefix_listener::purge_refs() {
    // Elements that went without a removal (a detached subtree let go of)
    // are dropped from time to time, so the index keeps to the live ones.
    if (refs_.size() > 2 * std::max<std::size_t>(refs_after_purge_, 1024)) {
        std::erase_if(refs_, [](auto const& entry) { return entry.second.expired(); });
        refs_after_purge_ = refs_.size();
    }
}

std::vector<node> path_prefix_listener::ref_texts_below(node const& top) {
    std::vector<std::pair<std::vector<std::size_t>, node>> inside;
    for (auto it = refs_.begin(); it != refs_.end();) {
        node const ref = it->second.try_lock();
        if (!ref) {
            it = refs_.erase(it);
            continue;
        }
        ++it;
        node_impl const* a = ref.get();
        while (a && a != top.get()) a = a->parent();
        if (!a) continue;
        node const text(ref->first_child());
        if (is_text_for_ref_node(text)) inside.emplace_back(places_below(top.get(), text.get()), text);
    }
    std::sort(inside.begin(), inside.end(), [](auto const& x, auto const& y) { return x.first < y.first; });
    std::vector<node> texts;
    texts.reserve(inside.size());
    for (auto& entry : inside) texts.push_back(std::move(entry.second));
    return texts;
}

bool path_prefix_listener::is_text_for_ref_node(node const& n) { return text_for_ref(n.get()); }

void path_prefix_listener::add_ref_path_listener(node const& text) {
    add_ref_listener_for(node(text->parent()), text->value());
}

void path_prefix_listener::remove_ref_path_listener(node const& text) {
    remove_ref_listener_of(node(text->parent()));
}

void path_prefix_listener::path_inserted(document& doc, node const& entry) {
    path_prefix_mapper* mapper = get_path_prefix_mapper(doc);
    if (!mapper) return;
    std::string const path = treeutil::path(entry);
    if (entry->type() != node_types::element_node) {
        node const top = doc.as_node();
        for (auto const& l : mapper->get_all_listeners_with_prefix(path))
            if (treeutil::exists_in_memory(top, l->get_path())) l->path_inserted();
        return;
    }
    // A path below the entry's is looked up from the entry rather than
    // walked again from the root, and below an entry without children only
    // "." and ".." can lead anywhere: a namespace root made for its first
    // element has every reference of the document to that namespace below
    // it, none of them there yet.
    bool const leaf = entry->number_of_children() == 0;
    auto const present = [&](std::string_view below) {
        while (!below.empty() && below.front() == '/') below.remove_prefix(1);
        if (leaf && !below.empty() && below.front() != '.') return false;
        return treeutil::exists_in_memory(entry, std::string(below));
    };
    // Looked at again when its turn comes: an earlier one's change may have
    // taken the entry away. A leaf's few candidates are found by key, not by
    // a look at every listener below it.
    for (auto const& l : leaf ? mapper->listeners_of_leaf(path) : mapper->listeners_with_prefix_where(path, present))
        if (present(std::string_view(l->get_path()).substr(std::min(path.size(), l->get_path().size()))))
            l->path_inserted();
}

void path_prefix_listener::path_removed(document& doc, std::string const& path) {
    path_prefix_mapper* mapper = get_path_prefix_mapper(doc);
    if (!mapper) return;
    for (auto const& l : mapper->get_all_listeners_with_prefix(path)) l->path_removed();
}

void path_prefix_listener::child_inserted(node const& parent, node const& child) {
    document doc = parent->get_document();
    path_inserted(doc, child);
    // A second child ends the element's reference.
    if (parent->name() == "ref" && parent->get_component("ref")) remove_ref_listener_of(parent);
    // An element whose maker found its references, or one moved here whose
    // references its removal has just found, is not walked again (which
    // texts below an element refer does not depend on where it is).
    std::optional<std::vector<node>> known;
    bool connected = false;
    if (child->type() == node_types::element_node) {
        known = known_reference_texts::take_for(child.get(), &connected);
        if (!known && moved_texts_ && moved_texts_->first.try_lock().get() == child.get())
            known = std::move(moved_texts_->second);
    }
    moved_texts_.reset();
    // Their listeners were made before the insertion (where a mapper keeps
    // them, as connect_detached_references does): only the index learns them.
    if (known && connected && doc->get_component("path_prefix_mapper")) {
        moved_numbers_.clear();
        remember_refs(*known);
        return;
    }
    std::vector<node> const texts = known ? std::move(*known) : collect(child, text_for_ref);
    for (node const& text : texts)
        if (is_text_for_ref_node(text)) add_ref_path_listener(text);
    moved_numbers_.clear();
}

void path_prefix_listener::child_removed(node const& parent, node const& child, node const&) {
    std::string const* moved_name = std::exchange(moved_away_name_, nullptr);
    moved_texts_.reset();
    moved_numbers_.clear();
    document doc = parent->get_document();
    path_removed(doc, treeutil::subentry_path(parent, moved_name ? *moved_name : child->get_entry_name()));
    if (parent->name() == "ref") {
        node const first(parent->first_child());
        if (is_text_for_ref_node(first))
            add_ref_path_listener(first);
        else if (parent->get_component("ref"))
            // The reference text itself went: the element no longer refers.
            remove_ref_listener_of(parent);
    }
    // Left to the caller's pieces, unless a listener of the subtree's
    // nodes would hear an element's "exists" go: it hears it here, as
    // ever. The index's entries of those left go when their elements do.
    removed_references* const later = moved_name ? nullptr : removed_references::for_removal_of(child.get());
    // The references below the removed child: a walk of a small subtree;
    // a larger one's walk goes to the caller's pieces, else the references
    // of the index that lie below it (a large subtree is not walked on this
    // thread); in document order.
    std::vector<node> texts;
    if (later) {
        if (!collect(child, text_for_ref, texts, walk_budget)) {
            later->walk_.emplace(child);
            return;
        }
    } else if (!collect(child, text_for_ref, texts, walk_budget + 8 * refs_.size())) {
        texts = ref_texts_below(child);
    }
    // The child is out of the tree now: only its nodes' own listeners can
    // hear it.
    if (later && std::none_of(texts.begin(), texts.end(), [](node const& text) {
            node_impl* const ref = text->parent();
            return ref && detail::node_has_own_receivers(ref);
        })) {
        later->texts_ = std::move(texts);
        return;
    }
    if (moved_name)
        for (node const& text : texts)
            if (auto const* l = ref_listener_of(node(text->parent()), text->value()))
                moved_numbers_.emplace(text->parent(), l->registration_number());
    for (node const& text : texts)
        if (is_text_for_ref_node(text)) remove_ref_path_listener(text);
    // A move's insertion gives the same subtree's references theirs again.
    if (moved_name) moved_texts_.emplace(weak_node(child), std::move(texts));
}

void path_prefix_listener::child_moved(node const& new_parent, node const& child, node const&, std::string const&,
                                       node const&) {
    child_inserted(new_parent, child);
}

void path_prefix_listener::child_moved_away(node const&, node const& child, node const& old_parent,
                                            std::string const& old_entry_name, node const& old_previous_sibling) {
    moved_away_name_ = &old_entry_name;
    try {
        child_removed(old_parent, child, old_previous_sibling);
    } catch (...) {
        moved_away_name_ = nullptr;
        throw;
    }
    moved_away_name_ = nullptr;
}

void path_prefix_listener::attribute_changed(node const& n, std::string const& name, std::string const& old_value,
                                             std::string const&) {
    if (name != "name") return;
    document doc = n->get_document();
    std::string old_path = treeutil::path(node(n->parent()));
    if (old_path != "/") old_path += '/';
    old_path += old_value;
    path_removed(doc, old_path);
    path_inserted(doc, n);
}

void path_prefix_listener::text_changed(node const& text, std::string const&, std::string const& new_text) {
    if (!is_text_for_ref_node(text)) return;
    node const ref(text->parent());
    remove_ref_listener_of(ref);
    if (!new_text.empty()) add_ref_listener_for(ref, new_text);
}

} // namespace tollary::trevo
