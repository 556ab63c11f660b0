/*
 * Remembers for one document which ref_element belongs to a reference node and which attribute
 * values were found through it, and drops them when an attribute change could make them stale.
 * links_ shares ownership of the kept links, while kept_ and answers_ use their raw pointers as
 * keys, so forget must clear these tables together. An in_use object makes a memo the current one
 * on its thread for the length of a scope.
 */
#include "element_library/chain_memo.hpp"

#include "element_library/ref_element.hpp"

#include <utility>

namespace tollary::plugin {

namespace {

thread_local chain_memo* current_memo = nullptr;

// A node that was cut out of the tree climbs to a root other than the document node.
bool in_document(trevo::node const& n) {
    trevo::node_impl const* root = n.get();
    while (root->parent()) root = root->parent();
    return root == n->get_document().as_node().get();
}

} // namespace

chain_memo::chain_memo(trevo::document doc) : document_(std::move(doc)) { document_->add_document_listener(this); }

chain_memo::~chain_memo() { document_->remove_document_listener(this); }

chain_memo::in_use::in_use(chain_memo& memo) noexcept : outer_(std::exchange(current_memo, &memo)) {}

// Putting the outer memo back lets scopes nest; they must end in reverse order, on the thread they
// began on.
chain_memo::in_use::~in_use() { current_memo = outer_; }

chain_memo* chain_memo::current() noexcept { return current_memo; }

void chain_memo::forget() {
    ++generation_;
    ++answers_generation_;
    // Everything else is kept with a link: clearing tables that held
    // thousands costs their buckets even when empty.
    if (links_.empty()) return;
    answers_.clear();
    kept_.clear();
    ends_.clear();
    above_.clear();
    links_.clear();
}

void chain_memo::forget_answers(std::string const& name) {
    ++answers_generation_;
    answers_.erase(name);
}

void chain_memo::attribute_changed(trevo::node const& n, std::string const& name, std::string const&,
                                   std::string const&) {
    if (links_.empty()) return;
    // Names make the paths; what is above a link or an end, or at or below
    // an end, made what was built there.
    if (name == "name" || above_.count(n.get())) return forget();
    for (trevo::node_impl const* a = n.get(); a; a = a->parent())
        if (ends_.count(a)) return forget();
    forget_answers(name);
}

std::shared_ptr<ref_element> chain_memo::link(trevo::node_impl const* reference) const {
    auto const found = links_.find(reference);
    return found == links_.end() ? nullptr : found->second;
}

void chain_memo::keep_link(std::shared_ptr<ref_element> const& link) {
    trevo::node const node = link->generic_element::get_node();
    if (!in_document(node) || !links_.emplace(node.get(), link).second) return;
    kept_.insert(link.get());
    // Once an ancestor is in above_, all those over it are in there too, so the walk can stop.
    for (trevo::node_impl const* a = node->parent(); a && above_.insert(a).second; a = a->parent()) {}
    trevo::node const end = link->end_of_chain()->generic_element::get_node();
    if (!ends_.insert(end.get()).second) return;
    for (trevo::node_impl const* a = end->parent(); a && above_.insert(a).second; a = a->parent()) {}
}

std::string const* chain_memo::attribute(ref_element const* link, std::string const& name) const {
    auto const by_name = answers_.find(name);
    if (by_name == answers_.end()) return nullptr;
    auto const found = by_name->second.find(link);
    return found == by_name->second.end() ? nullptr : &found->second;
}

void chain_memo::keep_attribute(ref_element const* link, std::string const& name, std::string const& value) {
    // A link that was not kept is ignored, since nothing here would keep its pointer valid as a
    // key.
    if (kept_.count(link)) answers_[name].insert_or_assign(link, value);
}

} // namespace tollary::plugin
