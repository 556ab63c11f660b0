#include "trevo/subtree_index.hpp"

#include <algorithm>
#include <utility>

#include "places_below.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/memory_document.hpp"
#include "trevo/treeutil/piecewise_release.hpp"

namespace tollary::trevo {

namespace {

// Entries looked at per change for the sweep: enough that stale entries
// never outnumber the changes that left them by much.
constexpr std::size_t swept_per_change = 4;
// A bucket at most this long is searched for the node before it is listed
// again (an attribute set to the value it had); a longer one may list a
// node twice, which the lookups and the sweep allow for.
constexpr std::size_t searched_bucket = 8;

} // namespace

subtree_index::subtree_index(node const& top, keys k)
    : document_(top->get_document()), top_(top.get()), keys_(std::move(k)), next_(top->first_child()) {
    document_->add_document_listener(this);
    on_dispose_ = document_->add_dispose_callback([this] {
        document_->remove_document_listener(this);
        listening_ = false;
    });
}

subtree_index::~subtree_index() {
    document_lock lock(document_);
    on_dispose_.reset();
    if (listening_) document_->remove_document_listener(this);
}

std::size_t subtree_index::entry_count() const noexcept { return entries_; }

bool subtree_index::build(std::chrono::steady_clock::time_point deadline) {
    if (complete_) return true;
    if (std::exchange(restart_, false)) next_ = node(top_->first_child());
    // The clock is read every few nodes: one node is a fraction of a
    // microsecond.
    constexpr int between_looks = 64;
    for (int n = 1; next_; ++n) {
        if (n % between_looks == 0 && std::chrono::steady_clock::now() >= deadline) return false;
        add(next_);
        node_impl* x = next_.get();
        if (node_impl* c = x->first_child()) {
            next_ = node(c);
            continue;
        }
        while (x != top_ && !x->next_sibling()) x = x->parent();
        next_ = x == top_ ? node() : node(x->next_sibling());
    }
    complete_ = true;
    return true;
}

bool subtree_index::holds_next(node const& n) const noexcept {
    if (complete_ || !next_) return false;
    for (node_impl const* x = next_.get(); x && x != top_; x = x->parent())
        if (x == n.get()) return true;
    return false;
}

bool subtree_index::below_top(node_impl const* n) const noexcept {
    for (node_impl const* p = n ? n->parent() : nullptr; p; p = p->parent())
        if (p == top_) return true;
    return false;
}

void subtree_index::add_subtree(node const& n) {
    // Pre-order without recursion: a deep subtree cannot exhaust the stack.
    node_impl* const root = n.get();
    node_impl* x = root;
    while (x) {
        add(node(x));
        if (node_impl* c = x->first_child()) {
            x = c;
            continue;
        }
        while (x != root && !x->next_sibling()) x = x->parent();
        x = x == root ? nullptr : x->next_sibling();
    }
}

void subtree_index::add(node const& n) {
    std::optional<std::string> key = keys_.of(n);
    if (!key) return;
    auto it = buckets_.find(*key);
    if (it == buckets_.end()) it = buckets_.emplace(std::move(*key), std::vector<weak_node>()).first;
    std::vector<weak_node>& listed = it->second;
    if (listed.size() <= searched_bucket) {
        weak_node const w(n);
        for (weak_node const& e : listed)
            if (e.identity_block() == w.identity_block()) return;
        listed.push_back(w);
    } else {
        listed.emplace_back(n);
    }
    ++entries_;
}

void subtree_index::collect(buckets::iterator it, std::vector<node>& out) {
    std::vector<weak_node>& listed = it->second;
    std::size_t kept = 0;
    for (weak_node& e : listed) {
        node const n = e.try_lock();
        if (!n || !below_top(n.get())) continue;
        std::optional<std::string> const now = keys_.of(n);
        if (!now || *now != it->first) continue;
        out.push_back(n);
        listed[kept++] = std::move(e);
    }
    entries_ -= listed.size() - kept;
    listed.resize(kept);
}

std::vector<node> subtree_index::find(std::string const& key) {
    std::vector<node> found;
    auto const it = buckets_.find(key);
    if (it == buckets_.end()) return found;
    collect(it, found);
    in_document_order(found);
    return found;
}

std::vector<node> subtree_index::find_with_prefix(std::string const& prefix) {
    std::vector<node> found;
    for (auto it = buckets_.lower_bound(prefix);
         it != buckets_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        collect(it, found);
    in_document_order(found);
    return found;
}

void subtree_index::in_document_order(std::vector<node>& nodes) const {
    if (nodes.size() < 2) return;
    std::vector<std::pair<std::vector<std::size_t>, node>> placed;
    placed.reserve(nodes.size());
    for (node& n : nodes) placed.emplace_back(places_below(top_, n.get()), std::move(n));
    std::sort(placed.begin(), placed.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
    nodes.clear();
    // A node listed twice (see searched_bucket) is given once.
    for (auto& p : placed)
        if (nodes.empty() || nodes.back() != p.second) nodes.push_back(std::move(p.second));
}

void subtree_index::sweep_a_few() {
    // Entries are looked at in key order, a few per change across as many
    // buckets as they fill: each change leaves at most one entry stale, so
    // the stale ones stay a fraction of those that hold.
    std::size_t budget = swept_per_change;
    auto it = buckets_.lower_bound(sweep_key_);
    if (it == buckets_.end() || it->first != sweep_key_) sweep_place_ = 0;
    while (budget > 0 && !buckets_.empty()) {
        if (it == buckets_.end()) {
            it = buckets_.begin();
            sweep_place_ = 0;
        }
        std::vector<weak_node>& listed = it->second;
        // A lookup may have let go of some since.
        sweep_place_ = std::min(sweep_place_, listed.size());
        std::size_t const end = std::min(listed.size(), sweep_place_ + budget);
        budget -= std::max<std::size_t>(end - sweep_place_, 1);
        std::size_t place = sweep_place_;
        for (std::size_t i = sweep_place_; i < end; ++i) {
            node const n = listed[i].try_lock();
            if (n && below_top(n.get()) && keys_.of(n) == std::optional<std::string>(it->first))
                listed[place++] = std::move(listed[i]);
        }
        // Those that hold stay in their order, before the rest.
        listed.erase(listed.begin() + static_cast<std::ptrdiff_t>(place),
                     listed.begin() + static_cast<std::ptrdiff_t>(end));
        entries_ -= end - place;
        sweep_place_ = place;
        if (place < listed.size()) break;
        it = listed.empty() ? buckets_.erase(it) : std::next(it);
        sweep_place_ = 0;
    }
    sweep_key_ = it == buckets_.end() ? std::string() : it->first;
}

void subtree_index::child_inserted(node const& parent, node const& child) {
    if (!at_or_below_top(parent.get())) return;
    add_subtree(child);
    sweep_a_few();
}

void subtree_index::child_replaced(node const& parent, node const& old_child, node const& new_child,
                                   node const& next_sibling) {
    child_removed(parent, old_child, next_sibling);
    child_inserted(parent, new_child);
}

void subtree_index::child_moved(node const& new_parent, node const& child, node const& old_parent, std::string const&,
                                node const&) {
    // A child that was below the top is listed already, once the build is
    // over. The document's listeners also hear child_moved_away of the same
    // move: passed over.
    if (holds_next(child)) restart_ = true;
    if (complete_ && at_or_below_top(old_parent.get())) return;
    child_inserted(new_parent, child);
}

void subtree_index::child_removed(node const&, node const& child, node const&) {
    if (holds_next(child)) restart_ = true;
    // The top, or a subtree that holds it, taken out of the tree (a move
    // within the tree is heard as a move).
    for (node_impl const* p = top_; p && !left_; p = p->parent()) left_ = p == child.get();
}

void subtree_index::attribute_changed(node const& n, std::string const& name, std::string const&, std::string const&) {
    if (keys_.attribute.empty() || name != keys_.attribute || !below_top(n.get())) return;
    add(n);
    sweep_a_few();
}

void subtree_index::text_changed(node const& text, std::string const&, std::string const&) {
    if (!keys_.attribute.empty() || !below_top(text.get())) return;
    add(text);
    sweep_a_few();
}

subtree_index* acquire_subtree_index(node const& top, std::string const& component, subtree_index::keys const& k,
                                     std::size_t smallest) {
    auto* existing = dynamic_cast<subtree_index*>(top->get_component(component));
    if (existing && existing->holds()) return existing;
    if (!existing && treeutil::count_descendants(top.get(), smallest) < smallest) return nullptr;
    node_impl const* root = top.get();
    while (root->parent()) root = root->parent();
    if (root != top->get_document().as_node().get()) return nullptr;
    auto index = std::make_shared<subtree_index>(top, k);
    subtree_index* const made = index.get();
    top->set_component(component, std::move(index));
    return made;
}

} // namespace tollary::trevo
