/*
 * Gives items their variables and environment nodes, and turns nodes into text. Both kinds of
 * value are looked up from the item outwards through its ancestors, and the answer, even a miss,
 * is stored in the item that asked, so later changes further up no longer reach it. Flattening
 * returns text nodes as they are and leaves other elements to the engine's filters, each working
 * on a sub-item. The ready calls let those filters prepare ahead, and a prepared body can be
 * parked in the item per element until it is taken.
 */
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "flatten_walk.hpp"
#include "item_access.hpp"
#include "sequencer/item_queue.hpp"
#include "sequencer/walk_trail.hpp"
#include "trevo/document.hpp"

namespace tollary::schedule {

namespace {

using access = item_access;

trevo::document document_of(item const& i) {
    trevo::node const& e = access::of(i).element_node;
    // Imported nodes are made in the item's own document, so without an element there is nowhere
    // to put them.
    if (!e) throw std::logic_error("item has no element, so no document for its environment");
    return e->get_document();
}

// The environment lookup shared by env_node (copy = true) and env_node_ref.
trevo::node find_env_node(item const& i, std::string const& name, bool copy) {
    auto& own = access::of(i).environment_map;
    if (auto it = own.find(name); it != own.end()) return copy ? document_of(i)->import_node(it->second) : it->second;
    for (item a = access::of(i).parent_item; a; a = access::of(a).parent_item) {
        auto const& theirs = access::of(a).environment_map;
        auto it = theirs.find(name);
        if (it == theirs.end()) continue;
        trevo::node stored = copy ? document_of(i)->import_node(it->second) : it->second;
        // Without copy this is the ancestor's node itself, shared by both items: a change inside
        // it shows in both, while a new node set under the name further up does not arrive here.
        own[name] = stored;
        return stored;
    }
    // The null entry saves walking the chain again for this name, and also keeps a node set later
    // on an ancestor from being seen here.
    own[name] = trevo::node();
    return trevo::node();
}

} // namespace

void item::set_variable(std::string const& name, std::string const& value) const {
    p_->f_.variable_map[name] = value;
}

std::string item::variable(std::string const& name) const {
    if (!p_) return std::string();
    auto& own = p_->f_.variable_map;
    if (auto it = own.find(name); it != own.end()) return it->second;
    // What the item once took from its ancestors stays fixed for it.
    for (item a = p_->f_.parent_item; a; a = access::of(a).parent_item) {
        auto const& theirs = access::of(a).variable_map;
        if (auto it = theirs.find(name); it != theirs.end()) return own[name] = it->second;
    }
    // The stored empty string answers for sub-items too: their search stops at this entry and does
    // not go on to ancestors further up.
    own[name] = std::string();
    return std::string();
}

stringmap item::all_variables() const {
    // The walk starts at the item and emplace keeps the first value of a name, so the nearest
    // wins: volume=5 here and volume=9 in the parent give 5.
    std::map<std::string, std::string> seen;
    for (item a = *this; a; a = access::of(a).parent_item)
        for (auto const& [name, value] : access::of(a).variable_map) seen.emplace(name, value);
    return stringmap(seen);
}

void item::update_all_variables(stringmap const& variables) const {
    for (auto const& [name, value] : variables) set_variable(name, value);
}

void item::read_environment(trevo::node const& env) const {
    if (!env || env->name() != "env") {
        std::cerr << "Environment node wasn't of type <env>:\n" << *this << "\n";
        return;
    }
    // Attributes come first and <def> children after them in document order, so the last one to
    // set a name wins: attribute a="1" followed by a <def> for a with the text 2 leaves a at 2.
    for (auto const& [name, value] : env->plain_attributes()) set_variable(name, value);
    for (trevo::node c = env->first_child(); c; c = c->next_sibling())
        if (c->type() == trevo::node_types::element_node && c->name() == "def")
            set_variable(c->get_attribute("var"), flatten_children(c));
}

void item::set_env_node(std::string const& name, trevo::node const& n) const {
    p_->f_.environment_map[name] = document_of(*this)->import_node(n);
}

void item::adopt_env_node(std::string const& name, trevo::node const& n) const {
    trevo::document const doc = document_of(*this);
    // Only a null node or a parentless element of the item's own document is stored as it is. One
    // still hanging in a tree, or from another document, is copied instead.
    if (n && (n->type() != trevo::node_types::element_node || n->parent() || !(n->get_document() == doc))) {
        set_env_node(name, n);
        return;
    }
    p_->f_.environment_map[name] = n;
}

trevo::node item::env_node(std::string const& name) const {
    if (!p_) return trevo::node();
    return find_env_node(*this, name, true);
}

trevo::node item::env_node_ref(std::string const& name) const {
    if (!p_) return trevo::node();
    return find_env_node(*this, name, false);
}

void item::emancipate() const {
    auto& f = p_->f_;
    item_container* queue = f.current_container;
    // The queue sorts by a key that holds the serials of the whole ancestor chain, taken on entry.
    // The item therefore leaves before its parent changes and enters again afterwards, when a
    // chain such as 1, 4, 9 has become just 9.
    if (queue) {
        f.current_container = nullptr;
        queue->untrack_item(*this);
    }
    update_all_variables(all_variables());
    // A null entry of a nearer ancestor does not hide a farther one's node.
    std::map<std::string, trevo::node> inherited;
    for (item a = f.parent_item; a; a = access::of(a).parent_item) {
        for (auto const& [name, n] : access::of(a).environment_map) {
            auto [it, inserted] = inherited.emplace(name, n);
            if (!inserted && !it->second && n) it->second = n;
        }
    }
    for (auto const& [name, n] : inherited) set_env_node(name, n);
    // Cut only now, since both walks above need the parent link to reach the inherited values.
    parent(item());
    if (queue) access::enter(*this, queue);
}

// -- text flattening ---------------------------------------------------------

std::string item::flatten(trevo::node const& n) const {
    if (!n) return std::string();
    if (n->type() == trevo::node_types::text_node) {
        count_flattened_text(n->value().size(), trevo::node(n->parent()));
        return n->value();
    }
    if (n->type() == trevo::node_types::element_node && n->name() == "entry") return flatten_children(n);
    // The sub-item has n as its element and this item as parent, so a filter sees the variables in
    // force here.
    return item(*this, n).flatten();
}

// Each flatten is a request of its own, or part of the one it is made in:
// what references it follows count over the whole.
std::string item::flatten() const {
    walk_request const request(walk_kind::flatten);
    std::optional<std::string> text;
    if (auto engine = p_->f_.engine_ref.lock()) text = engine->flatten_with_filter(*this);
    // An empty string is a filter's valid answer; only an unset result means that no filter, or no
    // engine, was there. The error text is then returned, not thrown, and ends up within the
    // surrounding text.
    if (text) return *std::move(text);
    trevo::node const& e = p_->f_.element_node;
    std::cerr << "Warning: No plugin support filters for <" << (e ? e->name() : std::string()) << ">: "
              << "\n";
    write_item_stack(std::cerr, *this);
    std::cerr << "\n";
    return "[error: no filter]";
}

std::string item::flatten_children(trevo::node const& n) const {
    walk_request const request(walk_kind::flatten);
    std::string text;
    // The first piece moved, not copied: one child's large text (a
    // reference's, a filter's) is the whole text. One call of flatten, so
    // that a walk nested n deep has one call path, not 2^n.
    for_each_flattened_child(n, [&](trevo::node const& c) {
        std::string piece = flatten(c);
        if (text.empty())
            text = std::move(piece);
        else
            text += piece;
    });
    return text;
}

std::string item::flatten_children() const { return flatten_children(p_->f_.element_node); }

namespace {

// Asks the filters of the elements `each` gives (each(ask) calls ask for
// every one) to ready ahead of a flatten in `context`; `done` once the last
// that started is done.
template <class Each>
bool ready_filters(item const& context, engine_core& engine, std::function<void()> done, Each&& each) {
    // The count is one more until every filter was asked, so that one done
    // at once does not end it.
    struct waiting {
        std::size_t left = 1;
        std::function<void()> done;
        void one_done() {
            // Emptied before the call, so that what the callback holds is freed after it even if a
            // filter keeps its own callback longer.
            if (--left == 0) std::exchange(done, nullptr)();
        }
    };
    auto const all = std::make_shared<waiting>(waiting{1, std::move(done)});
    bool started = false;
    each([&](trevo::node const& e) {
        // Counted before asking, since a filter may finish inside the call. With two filters
        // started the count goes 1, 2, 3; giving back the extra one leaves 2, and the second to
        // finish brings it to 0.
        ++all->left;
        if (engine.ready_with_filter(context, e, [all] { all->one_done(); }))
            started = true;
        else
            --all->left;
    });
    // False means nothing was started and done will not be called, so the caller can flatten at
    // once. After true, done may already have run inside this call, if the started filters had
    // finished by then.
    if (!started) return false;
    all->one_done();
    return true;
}

} // namespace

bool item::ready_to_flatten(trevo::node const& n, std::function<void()> done) const {
    // Text nodes need no filter, so there is nothing to wait for.
    if (!n || n->type() != trevo::node_types::element_node) return false;
    if (n->name() == "entry") return ready_to_flatten_children(n, std::move(done));
    auto const engine = p_->f_.engine_ref.lock();
    if (!engine) return false;
    return ready_filters(*this, *engine, std::move(done), [&](auto const& ask) { ask(n); });
}

bool item::ready_to_flatten_children(trevo::node const& n, std::function<void()> done) const {
    if (!n) return false;
    auto const engine = p_->f_.engine_ref.lock();
    if (!engine) return false;
    return ready_filters(*this, *engine, std::move(done), [&](auto const& ask) {
        // The same walk as in flatten_children, so the children asked here are those flattened
        // later.
        for_each_flattened_child(n, [&](trevo::node const& c) {
            if (c->type() == trevo::node_types::element_node) ask(c);
        });
    });
}

void item::keep_readied(trevo::node const& element, std::shared_ptr<kerrow::body> what) const {
    auto& kept = p_->f_.readied;
    // One body per element: a newer one replaces the older, which keeps take_readied from finding
    // a stale one first.
    for (auto& [e, w] : kept)
        if (e == element) {
            w = std::move(what);
            return;
        }
    kept.emplace_back(element, std::move(what));
}

std::shared_ptr<kerrow::body> item::take_readied(trevo::node const& element) const {
    if (!p_) return nullptr;
    auto& kept = p_->f_.readied;
    for (auto it = kept.begin(); it != kept.end(); ++it)
        if (it->first == element) {
            // Moved out before the erase destroys the entry. A body is handed out once; a second
            // call for the element gives null.
            std::shared_ptr<kerrow::body> what = std::move(it->second);
            kept.erase(it);
            return what;
        }
    return nullptr;
}

} // namespace tollary::schedule
