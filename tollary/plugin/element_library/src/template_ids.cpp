#include "element_library/template_ids.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "element_library/element_filter.hpp"
#include "element_library/template_identifier.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/freed_under_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"

namespace tollary::plugin {

namespace {

std::string const component_name = "graphic template ids";

} // namespace

template_ids::template_ids(trevo::node const& parent)
    : document_(parent->get_document()), parent_(parent.get()), parent_handle_(parent),
      parent_is_collection_(is_element_collection_node(parent)) {
    document_->add_document_listener(this);
    on_dispose_ = document_->add_dispose_callback([this] {
        document_->remove_document_listener(this);
        listening_ = false;
    });
}

// Under the lock: made by acquire_template_ids to be freed there wherever
// the parent goes, also on a thread that cannot have the lock (by the
// next thread that takes it).
template_ids::~template_ids() {
    on_dispose_.reset();
    if (listening_) document_->remove_document_listener(this);
    answer_waiting();
}

std::string template_ids::identifier(trevo::node const& child, std::shared_ptr<kerrow::logger_base> const& logger) {
    return identifier(child, logger, {}, nullptr);
}

std::string template_ids::identifier(trevo::node const& child, std::shared_ptr<kerrow::logger_base> const& logger,
                                     std::vector<std::string> const& fields, std::vector<std::string>* values) {
    // A kept child is still the parent's: its leaving was heard.
    if (auto const found = own_.find(child.get()); found != own_.end()) return found->second.identifier;
    if (auto const found = references_.find(child.get()); found != references_.end()) return found->second.identifier;
    // Working it out may change the child (an id stamped on it): heard
    // before it is kept.
    graphic_identity made = identity_of(child, fields, logger);
    if (values) *values = std::move(made.values);
    std::string id = std::move(made.identifier);
    if (child->parent() != parent_) return id;
    if (child->name() == "ref") {
        if (keep_reference(child)) references_.emplace(child.get(), kept_child{id, {}, no_slot});
    } else if (member_kind_of(child) == member_kind::plain) {
        own_.emplace(child.get(), kept_child{id, {}, no_slot});
    }
    return id;
}

std::string template_ids::referred_identifier(trevo::node const& reference, trevo::node const& target,
                                              std::shared_ptr<kerrow::logger_base> const& logger) {
    return referred_identifier(reference, target, logger, {}, nullptr);
}

std::string template_ids::referred_identifier(trevo::node const& reference, trevo::node const& target,
                                              std::shared_ptr<kerrow::logger_base> const& logger,
                                              std::vector<std::string> const& fields,
                                              std::vector<std::string>* values) {
    if (auto const found = references_.find(reference.get()); found != references_.end())
        return found->second.identifier;
    // Built from the target, not the reference: in a loop of references
    // the two start the loop at another node (and log another line).
    graphic_identity made = identity_of(target, fields, logger);
    if (values) *values = std::move(made.values);
    std::string id = std::move(made.identifier);
    if (reference->parent() == parent_ && reference->name() == "ref" && keep_reference(reference))
        references_.emplace(reference.get(), kept_child{id, {}, no_slot});
    return id;
}

template_ids::kept_child* template_ids::kept_of(trevo::node_impl const* child) {
    if (auto const found = own_.find(child); found != own_.end()) return &found->second;
    if (auto const found = references_.find(child); found != references_.end()) return &found->second;
    return nullptr;
}

void template_ids::for_each_match(std::string const& id, std::vector<std::string> const& fields,
                                  std::shared_ptr<kerrow::logger_base> const& logger,
                                  std::function<void(field_values const&)> const& each) {
    // What the next readying works out.
    if (!asked_ || last_id_ != id || last_fields_ != fields) {
        last_id_ = id;
        last_fields_ = fields;
    }
    last_logger_ = logger;
    asked_ = true;
    try {
        walk(id, fields, logger, &each, 0, std::nullopt);
    } catch (...) {
        // Readying would meet it again at every change.
        asked_ = false;
        throw;
    }
}

std::size_t template_ids::walk(std::string const& id, std::vector<std::string> const& fields,
                               std::shared_ptr<kerrow::logger_base> const& logger,
                               std::function<void(field_values const&)> const* each, std::size_t from,
                               std::optional<std::chrono::steady_clock::time_point> until) {
    std::vector<trevo::node_impl*> const children = trevo::node(const_cast<trevo::node_impl*>(parent_))->children();
    slot const unknown{};
    if (order_.size() != children.size()) order_.assign(children.size(), unknown);
    // A kept child matches when its place names the same kept identifier:
    // a walk reads no record of a child, only the places and the matches'
    // fields.
    auto const known_id = identifiers_.find(id);
    std::string const* wanted = known_id == identifiers_.end() ? nullptr : &*known_id;
    field_values values(fields.size());
    std::vector<std::string> made;
    std::vector<std::string> missing;
    auto const each_made = [&] {
        for (std::size_t f = 0; f < fields.size(); ++f) values[f] = &made[f];
        (*each)(values);
    };
    for (std::size_t i = from; i < children.size(); ++i) {
        if (until && i > from && std::chrono::steady_clock::now() >= *until) return i;
        trevo::node_impl* const c = children[i];
        // Cleared by a change heard while working one out.
        if (i >= order_.size()) order_.assign(children.size(), unknown);
        // The fields of a match a few places on, asked of memory now: the
        // kept fields of thousands of matches lie all over the heap.
        if (std::size_t const ahead = i + 8; ahead < order_.size()) {
            slot const& a = order_[ahead];
            if (a.kept && a.identifier == wanted && a.fields) {
                __builtin_prefetch(a.fields);
                __builtin_prefetch(reinterpret_cast<char const*>(a.fields) + 64);
            }
        }
        // A place's child is the one found there: the places are cleared
        // when a child comes, leaves or moves.
        if (!order_[i].child) {
            place_kind kind = place_kind::other;
            if (c->type() == trevo::node_types::element_node) {
                std::string const tag = c->name();
                kind = tag == "element" ? place_kind::element : tag == "ref" ? place_kind::reference : kind;
            }
            order_[i] = slot{c, kind, nullptr, nullptr, nullptr, 0};
        }
        if (order_[i].kind == place_kind::other) continue;
        bool const own = order_[i].kind == place_kind::element;
        trevo::node resolved;
        if (order_[i].kept) {
            if (order_[i].identifier != wanted) continue;
        } else {
            trevo::node const sibling(c);
            resolved = own ? sibling : trevo::treeutil::follow_simple_reference(sibling);
            if (!resolved) continue;
            // The fields come from the build that works the identifier out:
            // a match is built once, not once more for its fields.
            std::vector<std::string> built;
            std::string const worked_out = own ? identifier(sibling, logger, fields, &built)
                                               : referred_identifier(sibling, resolved, logger, fields, &built);
            bool const was_built = built.size() == fields.size() && !fields.empty();
            kept_child* const kept = kept_of(c);
            if (!kept || i >= order_.size()) {
                // Worked out at every look, and so are its fields.
                if (worked_out != id || !each) continue;
                if (!fields.empty()) made = was_built ? std::move(built) : values_of(resolved, fields, logger);
                each_made();
                continue;
            }
            if (was_built && worked_out == id && kept->fields.empty())
                for (std::size_t f = 0; f < fields.size(); ++f) {
                    bool const twice = std::any_of(kept->fields.begin(), kept->fields.end(),
                                                   [&](auto const& kept_field) { return kept_field.first == fields[f]; });
                    if (!twice) kept->fields.emplace_back(fields[f], std::move(built[f]));
                }
            std::string const* const named = &*identifiers_.insert(kept->identifier).first;
            if (!wanted && *named == id) wanted = named;
            order_[i].kept = kept;
            order_[i].identifier = named;
            order_[i].fields = kept->fields.data();
            order_[i].field_count = kept->fields.size();
            kept->slot = i;
            if (named != wanted) continue;
        }
        auto const* const begin = order_[i].fields;
        auto const* const end = begin + order_[i].field_count;
        auto const kept_value = [&](std::string const& name) -> std::string const* {
            for (auto const* f = begin; f != end; ++f)
                if (f->first == name) return &f->second;
            return nullptr;
        };
        missing.clear();
        for (std::size_t f = 0; f < fields.size(); ++f) {
            values[f] = kept_value(fields[f]);
            if (!values[f] && std::find(missing.begin(), missing.end(), fields[f]) == missing.end())
                missing.push_back(fields[f]);
        }
        if (!missing.empty()) {
            if (!resolved) resolved = own ? trevo::node(c) : trevo::treeutil::follow_simple_reference(trevo::node(c));
            made = values_of(resolved, missing, logger);
            // The build may have changed what the child is made of.
            kept_child* const kept = kept_of(c);
            if (!kept || i >= order_.size() || order_[i].kept != kept) {
                if (!each) continue;
                made = values_of(resolved, fields, logger);
                each_made();
                continue;
            }
            for (std::size_t f = 0; f < missing.size(); ++f) kept->fields.emplace_back(missing[f], std::move(made[f]));
            order_[i].fields = kept->fields.data();
            order_[i].field_count = kept->fields.size();
            for (std::size_t f = 0; f < fields.size(); ++f)
                for (auto const& [name, value] : kept->fields)
                    if (name == fields[f]) {
                        values[f] = &value;
                        break;
                    }
        }
        if (each) (*each)(values);
    }
    return children.size();
}

void template_ids::ready_in_pieces_on(boost::asio::io_context& io, std::weak_ptr<void const> while_alive) {
    io_ = &io;
    io_owner_ = std::move(while_alive);
}

bool template_ids::ready_ahead(boost::asio::io_context& io, std::weak_ptr<void const> while_alive,
                               std::string const& id, std::vector<std::string> const& fields,
                               std::shared_ptr<kerrow::logger_base> const& logger, std::function<void()> done) {
    if (!listening_ || while_alive.expired()) return false;
    bool const same = asked_ && last_id_ == id && last_fields_ == fields;
    if (same && !readying_ && order_.size() == parent_->number_of_children()) return false;
    ready_in_pieces_on(io, std::move(while_alive));
    if (!same) {
        last_id_ = id;
        last_fields_ = fields;
        // Pieces running for other fields start again from the first child.
        if (readying_) ready_again_ = true;
    }
    last_logger_ = logger;
    asked_ = true;
    waiting_.push_back(std::move(done));
    if (!readying_) wants_readying();
    return true;
}

void template_ids::answer_waiting() {
    for (auto& done : std::exchange(waiting_, {})) done();
}

void template_ids::wants_readying() {
    if (!io_ || io_owner_.expired() || !asked_ || !listening_) return;
    if (readying_) {
        // Not for what a piece's own builds change (an identity stamped):
        // that would start the pieces again for ever.
        if (!in_piece_) ready_again_ = true;
        return;
    }
    readying_ = true;
    ready_again_ = false;
    ready_from_ = 0;
    // `this` lives while the pieces run: its owner is held for each. The
    // end may come after it went (the chain dropped): it looks.
    kerrow::post_in_pieces(
        *io_,
        {.what = "the readying of a list's template ids",
         .sizes = &template_ids_pieces,
         .hold = trevo::piece_lock(document_),
         .owner = kerrow::owned_by(self_),
         .logger = last_logger_},
        [this](kerrow::piece& p) { return ready_piece(p); },
        [self = self_](std::exception_ptr const& error) {
            if (auto const ids = self.lock(); ids && error) ids->readying_failed();
        });
}

bool template_ids::ready_piece(kerrow::piece const& p) {
    auto const until = p.until();
    std::size_t const step = std::max<std::size_t>(p.sizes().steps_per_look, 1);
    // What was forgotten at once first, a step at a time, one at least.
    for (bool first = true; !dropped_.empty() && (first || std::chrono::steady_clock::now() < until); first = false) {
        kept_map& old = dropped_.back();
        for (std::size_t n = 0; n < step && !old.empty(); ++n) old.erase(old.begin());
        if (old.empty()) dropped_.pop_back();
    }
    // Out of the tree nothing is kept; the next walk starts anew.
    if (!listening_ || !in_tree(trevo::node(const_cast<trevo::node_impl*>(parent_)))) {
        answer_waiting();
        if (!dropped_.empty()) return false;
        readying_ = false;
        return true;
    }
    // Those waiting go on when the run reaches the last child: a change
    // starts it again from the first child only after that, so that a
    // stream of changes does not hold them for ever (the walk then works
    // out the few left itself).
    if (ready_again_ && waiting_.empty()) {
        ready_again_ = false;
        ready_from_ = 0;
    }
    in_piece_ = true;
    struct out_of_piece {
        bool& in;
        ~out_of_piece() { in = false; }
    } const after{in_piece_};
    ready_from_ = walk(last_id_, last_fields_, last_logger_, nullptr, ready_from_, until);
    if (ready_from_ >= order_.size()) answer_waiting();
    if (ready_from_ < order_.size() || ready_again_ || !dropped_.empty()) return false;
    readying_ = false;
    return true;
}

void template_ids::readying_failed() {
    trevo::document_lock const lock(document_);
    readying_ = false;
    ready_again_ = false;
    // The child that threw would throw again at every change: readied
    // again only when asked.
    asked_ = false;
    answer_waiting();
}

std::size_t template_ids::linked_places() const noexcept {
    return static_cast<std::size_t>(std::count_if(order_.begin(), order_.end(), [](slot const& s) { return s.kept; }));
}

std::size_t template_ids::kept_fields() const noexcept {
    std::size_t n = 0;
    for (auto const& [c, k] : own_) n += k.fields.size();
    for (auto const& [c, k] : references_) n += k.fields.size();
    return n;
}

void template_ids::erase_kept(kept_map& map, trevo::node_impl const* child) {
    auto const found = map.find(child);
    if (found == map.end()) return;
    std::size_t const at = found->second.slot;
    if (at < order_.size() && order_[at].kept == &found->second) order_[at].kept = nullptr;
    map.erase(found);
}

void template_ids::clear_slots(kept_map& map) {
    for (auto const& [c, k] : map)
        if (k.slot < order_.size() && order_[k.slot].kept == &k) order_[k.slot].kept = nullptr;
    map.clear();
}

trevo::node template_ids::end_of_chain(trevo::node const& reference) const {
    std::unordered_set<trevo::node_impl const*> links;
    trevo::node at = reference;
    while (at && at->name() == "ref") {
        if (auto const known = chain_ends_.find(at.get()); known != chain_ends_.end()) return known->second;
        if (!links.insert(at.get()).second) return {};
        at = trevo::treeutil::follow_simple_reference(at);
    }
    return at;
}

graphic_identity template_ids::identity_of(trevo::node const& n, std::vector<std::string> const& fields,
                                           std::shared_ptr<kerrow::logger_base> const& logger) const {
    if (n->name() != "ref") return graphic_identifier_and_fields(n, fields, logger);
    // What the reference's own element answers: the element at the end of
    // its chain, nothing where it leads nowhere or round a loop.
    if (trevo::node const end = end_of_chain(n)) return graphic_identifier_and_fields(end, fields, logger);
    return graphic_identity{{}, std::vector<std::string>(fields.size())};
}

std::vector<std::string> template_ids::values_of(trevo::node const& n, std::vector<std::string> const& fields,
                                                 std::shared_ptr<kerrow::logger_base> const& logger) const {
    if (n->name() != "ref") return graphic_field_values(n, fields, logger);
    if (trevo::node const end = end_of_chain(n)) return graphic_field_values(end, fields, logger);
    return std::vector<std::string>(fields.size());
}

bool template_ids::keep_reference(trevo::node const& child) {
    // The nodes the reference leads to, through references that lead on,
    // as far as a node that a kept reference leads through: the rest is
    // recorded already, so a chain whose links are all children costs
    // each link once.
    std::vector<trevo::node_impl const*> roots{child.get()};
    std::unordered_set<trevo::node_impl const*> on_chain{child.get()};
    trevo::node at = child;
    trevo::node end;
    while (at->name() == "ref") {
        if (auto const known = chain_ends_.find(at.get()); known != chain_ends_.end()) {
            end = known->second;
            break;
        }
        at = trevo::treeutil::follow_simple_reference(at);
        if (!at) return false;
        if (!on_chain.insert(at.get()).second) return false;
        roots.push_back(at.get());
    }
    if (!end) end = at;
    for (auto const* r : roots) {
        // A root recorded before has the nodes above it recorded too.
        if (!reference_roots_.insert(r).second) continue;
        for (trevo::node_impl const* a = r->parent(); a && above_reference_roots_.insert(a).second; a = a->parent()) {}
        if (r->name() == "ref") chain_ends_.emplace(r, end);
    }
    return true;
}

void template_ids::forget_all() {
    // Also what was found where: called too when changes went unheard.
    order_.clear();
    if (io_ && asked_ && listening_ && own_.size() > template_ids_pieces.at_once) {
        // Thousands of records took milliseconds to free: the readying's
        // pieces let go of them.
        dropped_.push_back(std::move(own_));
        own_ = kept_map();
    } else {
        own_.clear();
    }
    forget_references();
    wants_readying();
}

void template_ids::forget_references() {
    if (!references_.empty()) wants_readying();
    clear_slots(references_);
    reference_roots_.clear();
    above_reference_roots_.clear();
    chain_ends_.clear();
}

bool template_ids::is_above_parent(trevo::node_impl const* n) const noexcept {
    for (trevo::node_impl const* a = parent_->parent(); a; a = a->parent())
        if (a == n) return true;
    return false;
}

bool template_ids::is_scheduler(trevo::node_impl const* n) const {
    // Where member kinds find the handlers (schedule::fetch_handler).
    if (!n->parent() || n->parent()->parent() != document_.as_node().get()) return false;
    trevo::node const top(document_.as_node()->first_child());
    return top && trevo::treeutil::find_child_element(top, "scheduler").get() == n;
}

void template_ids::changed_at(trevo::node_impl const* n) {
    if (own_.empty() && references_.empty()) return;
    if (n == parent_ || is_above_parent(n) || is_scheduler(n)) return forget_all();
    if (above_reference_roots_.count(n)) forget_references();
    for (trevo::node_impl const* a = n; a; a = a->parent()) {
        if (a->parent() == parent_) erase_kept(own_, a);
        if (reference_roots_.count(a)) {
            forget_references();
            if (own_.empty()) return;
        }
    }
}

void template_ids::parent_children_changed() {
    // A reference's path may now lead elsewhere; the parent may have become
    // a collection or stopped being one.
    forget_references();
    bool const collection = is_element_collection_node(trevo::node(const_cast<trevo::node_impl*>(parent_)));
    if (collection != parent_is_collection_) {
        parent_is_collection_ = collection;
        forget_all();
    }
}

void template_ids::children_changed(trevo::node_impl const* parent, trevo::node_impl const* child) {
    if (child) {
        erase_kept(own_, child);
        erase_kept(references_, child);
        // A child came, left or moved: the places are others.
        if (parent == parent_) {
            order_.clear();
            wants_readying();
        }
    }
    // Whether the parent is a collection is followed even while nothing is
    // kept: what is kept later is compared with it.
    if (parent == parent_) return parent_children_changed();
    changed_at(parent);
}

void template_ids::child_inserted(trevo::node const& parent, trevo::node const& child) {
    trevo::node const held = parent_handle_.try_lock();
    if (!held) return;
    children_changed(parent.get(), child.get());
}

void template_ids::child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const&) {
    trevo::node const held = parent_handle_.try_lock();
    if (!held) return;
    children_changed(parent.get(), child.get());
}

void template_ids::child_replaced(trevo::node const& parent, trevo::node const& old_child, trevo::node const& new_child,
                                  trevo::node const&) {
    trevo::node const held = parent_handle_.try_lock();
    if (!held) return;
    children_changed(parent.get(), old_child.get());
    children_changed(parent.get(), new_child.get());
}

void template_ids::child_moved(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                               std::string const&, trevo::node const&) {
    trevo::node const held = parent_handle_.try_lock();
    if (!held) return;
    children_changed(old_parent.get(), child.get());
    children_changed(new_parent.get(), child.get());
}

void template_ids::child_moved_away(trevo::node const& new_parent, trevo::node const& child,
                                    trevo::node const& old_parent, std::string const&, trevo::node const&) {
    trevo::node const held = parent_handle_.try_lock();
    if (!held) return;
    children_changed(old_parent.get(), child.get());
    children_changed(new_parent.get(), child.get());
}

void template_ids::attribute_changed(trevo::node const& n, std::string const& name, std::string const&,
                                     std::string const&) {
    trevo::node const held = parent_handle_.try_lock();
    if (!held) return;
    changed_at(n.get());
    // A name finds nodes by path and handlers; a type makes a collection
    // of its parent (a weather playlist first) and a handler's kind.
    if ((name == "name" || name == "type") && n->parent()) children_changed(n->parent(), nullptr);
}

void template_ids::text_changed(trevo::node const& text, std::string const&, std::string const&) {
    trevo::node const held = parent_handle_.try_lock();
    if (!held) return;
    changed_at(text.get());
}

void for_each_graphic_match(trevo::node const& parent, std::string const& id, std::vector<std::string> const& fields,
                            std::shared_ptr<kerrow::logger_base> const& logger,
                            std::function<void(template_ids::field_values const&)> const& each,
                            boost::asio::io_context* ready_on, std::weak_ptr<void const> while_alive) {
    if (template_ids* const known = acquire_template_ids(parent)) {
        if (ready_on) known->ready_in_pieces_on(*ready_on, std::move(while_alive));
        return known->for_each_match(id, fields, logger, each);
    }
    template_ids::field_values values(fields.size());
    for (trevo::node sibling = parent->first_child(); sibling; sibling = sibling->next_sibling()) {
        bool const own = sibling->type() == trevo::node_types::element_node && sibling->name() == "element";
        trevo::node const resolved = own ? sibling : trevo::treeutil::follow_simple_reference(sibling);
        if (!resolved) continue;
        graphic_identity const made = graphic_identifier_and_fields(resolved, fields, logger);
        if (made.identifier != id) continue;
        for (std::size_t f = 0; f < fields.size(); ++f) values[f] = &made.values[f];
        each(values);
    }
}

bool template_ids::in_tree(trevo::node const& parent) {
    trevo::node_impl const* root = parent.get();
    while (root->parent()) root = root->parent();
    return root == parent->get_document().as_node().get();
}

template_ids* acquire_template_ids(trevo::node const& parent) {
    auto* existing = dynamic_cast<template_ids*>(parent->get_component(component_name));
    if (!template_ids::in_tree(parent)) {
        // Out of the tree its changes are not heard.
        if (existing) existing->forget_all();
        return nullptr;
    }
    if (existing && existing->listening()) return existing;
    if (existing) return nullptr;
    auto made = trevo::make_shared_freed_under_lock<template_ids>(parent->get_document(), parent);
    template_ids* const ids = made.get();
    ids->self_ = made;
    parent->set_component(component_name, std::move(made));
    return ids;
}

} // namespace tollary::plugin
