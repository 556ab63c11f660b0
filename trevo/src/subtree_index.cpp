#include "trevo/subtree_index.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "places_below.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/listener.hpp"
#include "trevo/memory_document.hpp"
#include "trevo/treeutil/piecewise_release.hpp"
#include "trevo/treeutil/preorder.hpp"

namespace tollary::trevo {

namespace {

// Entries looked at per change for the sweep: enough that stale entries
// never outnumber the changes that left them by much.
constexpr std::size_t swept_per_change = 4;

} // namespace

// The entries and the listener that keeps them. Freed under the document
// lock, by whoever takes it next when the index went on a thread that
// could not have it: until then it listens on, while its top may be gone,
// so what it hears asks for the top first.
class subtree_index::listening final : private read_only_listener {
public:
    listening(node const& top, keys k);
    ~listening() override;
    listening(listening const&) = delete;
    listening& operator=(listening const&) = delete;

    bool build(std::chrono::steady_clock::time_point deadline);
    bool complete() const noexcept { return complete_; }
    std::vector<node> find(std::string const& key);
    std::vector<node> find_in_any_order(std::string const& key);
    std::vector<node> find_with_prefix(std::string const& prefix);
    void in_document_order(std::vector<node>& nodes) const;
    bool holds() const noexcept { return !left_; }
    std::size_t entry_count() const noexcept { return entries_; }
    void let_go_on(boost::asio::io_context& io) { io_ = &io; }

private:
    // A bucket lists each node once, by its identity: a node listed again
    // (its attribute set to the value it had, its subtree back before a
    // pass found it gone) is found there, and one that leaves is taken out
    // of however large a bucket.
    using bucket = std::map<void const*, weak_node>;
    using buckets = std::map<std::string, bucket, std::less<>>;

    // The top, while it lives: what is heard is passed over without it.
    node held_top() const noexcept { return top_handle_.try_lock(); }
    bool below_top(node_impl const* n) const noexcept;
    bool at_or_below_top(node_impl const* n) const noexcept { return n && (n == top_ || below_top(n)); }
    // While building: whether `n` is where the build goes on from, or holds it.
    bool holds_next(node const& n) const noexcept;
    void add(node const& n);
    void came(node const& parent, node const& child);
    void left(node const& parent, node const& child);
    // Takes the entries of a subtree that left the top out, a large one
    // through a pass over the index.
    void take_out(node_impl* subtree);
    void drop(node_impl* n);
    // Whether the node of the entry lives below the top with that key now
    // (given in `live` if so).
    bool still_listed(weak_node const& e, std::string const& key, node* live) const;
    // The nodes of a bucket that still hold its key, appended; the others
    // let go of.
    void collect(buckets::iterator it, std::vector<node>& out);
    // `more` entries owed to the sweep: swept now, or in pieces on the loop
    // when that is much.
    void owe(std::size_t more);
    // Lets go of stale entries among the next `budget`, a bucket after the
    // last one looked at.
    void sweep(std::size_t budget);

    void child_inserted(node const& parent, node const& child) override;
    void child_replaced(node const& parent, node const& old_child, node const& new_child,
                        node const& next_sibling) override;
    void child_moved(node const& new_parent, node const& child, node const& old_parent,
                     std::string const& old_entry_name, node const& old_previous_sibling) override;
    void child_removed(node const& parent, node const& child, node const& sibling) override;
    void attribute_changed(node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;
    void text_changed(node const& text, std::string const& old_text, std::string const& new_text) override;

    document document_;
    // Until the document's dispose, which drops the listeners before the
    // tree and its components.
    std::shared_ptr<dispose_ret> on_dispose_;
    bool listening_ = true;
    // The node that holds the index as its component: compared, and read
    // through the index's own calls (its holder has the top) or while
    // held_top holds it.
    node_impl* top_;
    weak_node top_handle_;
    bool left_ = false;
    // The build: the next node to read, and whether to begin again.
    node next_;
    bool complete_ = false;
    bool restart_ = false;
    keys keys_;
    buckets buckets_;
    std::size_t entries_ = 0;
    // Where the sweep goes on: a bucket's key and the identity it is at.
    std::string sweep_key_;
    void const* sweep_at_ = nullptr;
    // Entries the sweep still has to look at, and the loop for the pieces
    // of a large pass.
    std::size_t owed_ = 0;
    boost::asio::io_context* io_ = nullptr;
    // Asked by the pieces under the hold; the pieces under way hold the
    // other while they run.
    std::shared_ptr<char> const alive_ = std::make_shared<char>();
    std::weak_ptr<char> sweeping_;
};

subtree_index::listening::listening(node const& top, keys k)
    : document_(top->get_document()), top_(top.get()), top_handle_(top), next_(top->first_child()),
      keys_(std::move(k)) {
    document_->add_document_listener(this);
    on_dispose_ = document_->add_dispose_callback([this] {
        document_->remove_document_listener(this);
        listening_ = false;
    });
}

subtree_index::listening::~listening() {
    on_dispose_.reset();
    if (listening_) document_->remove_document_listener(this);
}

bool subtree_index::listening::build(std::chrono::steady_clock::time_point deadline) {
    if (complete_) return true;
    if (std::exchange(restart_, false)) next_ = node(top_->first_child());
    // The clock is read every few nodes: one node is a fraction of a
    // microsecond.
    constexpr int between_looks = 64;
    treeutil::preorder_walk walk(top_, next_.get());
    for (int n = 1; next_ && walk; ++n) {
        if (n % between_looks == 0 && std::chrono::steady_clock::now() >= deadline) {
            next_ = node(walk.get());
            return false;
        }
        add(node(walk.get()));
        walk.next();
    }
    next_.reset();
    complete_ = true;
    return true;
}

bool subtree_index::listening::holds_next(node const& n) const noexcept {
    if (complete_ || !next_) return false;
    for (node_impl const* x = next_.get(); x && x != top_; x = x->parent())
        if (x == n.get()) return true;
    return false;
}

bool subtree_index::listening::below_top(node_impl const* n) const noexcept {
    for (node_impl const* p = n ? n->parent() : nullptr; p; p = p->parent())
        if (p == top_) return true;
    return false;
}

void subtree_index::listening::add(node const& n) {
    std::optional<std::string> key = keys_.of(n);
    if (!key) return;
    auto it = buckets_.find(*key);
    if (it == buckets_.end()) it = buckets_.emplace(std::move(*key), bucket()).first;
    weak_node w(n);
    void const* const identity = w.identity_block();
    if (it->second.try_emplace(identity, std::move(w)).second) ++entries_;
}

void subtree_index::listening::drop(node_impl* n) {
    std::optional<std::string> const key = keys_.of(node(n));
    if (!key) return;
    auto const it = buckets_.find(*key);
    if (it == buckets_.end()) return;
    entries_ -= it->second.erase(n->get_count_block());
    if (it->second.empty()) buckets_.erase(it);
}

void subtree_index::listening::take_out(node_impl* subtree) {
    // Without a loop the whole subtree now, as its coming was read. With
    // one, a large subtree's rest is not walked later (it may be taken
    // apart meanwhile: release_in_pieces): a pass over the index in pieces
    // finds what it left.
    std::size_t budget = io_ ? subtree_index_pieces.at_once : static_cast<std::size_t>(-1);
    bool const within = treeutil::walk_preorder(subtree, budget, [this](node_impl* x) { drop(x); });
    if (!within) owed_ = entries_ + buckets_.size();
}

bool subtree_index::listening::still_listed(weak_node const& e, std::string const& key, node* live) const {
    node n = e.try_lock();
    if (!n || !below_top(n.get()) || keys_.of(n) != std::optional<std::string>(key)) return false;
    if (live) *live = std::move(n);
    return true;
}

void subtree_index::listening::collect(buckets::iterator it, std::vector<node>& out) {
    bucket& listed = it->second;
    for (auto e = listed.begin(); e != listed.end();) {
        node n;
        if (still_listed(e->second, it->first, &n)) {
            out.push_back(std::move(n));
            ++e;
        } else {
            e = listed.erase(e);
            --entries_;
        }
    }
}

std::vector<node> subtree_index::listening::find(std::string const& key) {
    std::vector<node> found = find_in_any_order(key);
    in_document_order(found);
    return found;
}

std::vector<node> subtree_index::listening::find_in_any_order(std::string const& key) {
    std::vector<node> found;
    auto const it = buckets_.find(key);
    if (it != buckets_.end()) collect(it, found);
    return found;
}

std::vector<node> subtree_index::listening::find_with_prefix(std::string const& prefix) {
    std::vector<node> found;
    for (auto it = buckets_.lower_bound(prefix);
         it != buckets_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        collect(it, found);
    in_document_order(found);
    return found;
}

void subtree_index::listening::in_document_order(std::vector<node>& nodes) const {
    if (nodes.size() < 2) return;
    std::vector<std::pair<std::vector<std::size_t>, node>> placed;
    placed.reserve(nodes.size());
    for (node& n : nodes) placed.emplace_back(places_below(top_, n.get()), std::move(n));
    std::sort(placed.begin(), placed.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
    nodes.clear();
    // A node given twice is given once.
    for (auto& p : placed)
        if (nodes.empty() || nodes.back() != p.second) nodes.push_back(std::move(p.second));
}

void subtree_index::listening::owe(std::size_t more) {
    // More than one pass over the index finds nothing more.
    owed_ = std::min(owed_ + more, entries_ + buckets_.size());
    if (owed_ == 0) return;
    if (!io_ || owed_ <= subtree_index_pieces.at_once) {
        sweep(std::exchange(owed_, 0));
        return;
    }
    // The pieces under way take what is owed since.
    if (!sweeping_.expired()) return;
    auto const chain = std::make_shared<char>();
    sweeping_ = chain;
    kerrow::steps_in_pieces(
        *io_, {.what = "a subtree index's pass", .sizes = &subtree_index_pieces, .hold = piece_lock(document_)},
        [this, alive = std::weak_ptr<char>(alive_), chain](std::size_t n) {
            // Asked under the hold, under which the index goes (the
            // runner asks an owner before it takes the hold).
            if (alive.expired()) return true;
            std::size_t const now = std::min(n, owed_);
            owed_ -= now;
            sweep(now);
            return owed_ == 0;
        });
}

void subtree_index::listening::sweep(std::size_t budget) {
    // Entries are looked at in key order, across as many buckets as they
    // fill: a change that leaves entries stale owes the sweep a few looks
    // for each (a subtree that leaves takes its own out, or owes a whole
    // pass), so the stale ones stay a fraction of those that hold.
    budget = std::min(budget, entries_ + buckets_.size());
    auto it = buckets_.lower_bound(sweep_key_);
    if (it == buckets_.end() || it->first != sweep_key_) sweep_at_ = nullptr;
    while (budget > 0 && !buckets_.empty()) {
        if (it == buckets_.end()) {
            it = buckets_.begin();
            sweep_at_ = nullptr;
        }
        bucket& listed = it->second;
        // A lookup or a departure may have let go of some since.
        auto e = listed.lower_bound(sweep_at_);
        std::size_t looked = 0;
        for (; e != listed.end() && looked < budget; ++looked) {
            if (still_listed(e->second, it->first, nullptr)) {
                ++e;
            } else {
                e = listed.erase(e);
                --entries_;
            }
        }
        budget -= std::max<std::size_t>(looked, 1);
        if (e != listed.end()) {
            sweep_at_ = e->first;
            break;
        }
        it = listed.empty() ? buckets_.erase(it) : std::next(it);
        sweep_at_ = nullptr;
    }
    sweep_key_ = it == buckets_.end() ? std::string() : it->first;
}

void subtree_index::listening::came(node const& parent, node const& child) {
    if (!at_or_below_top(parent.get())) return;
    treeutil::walk_preorder(child.get(), [this](node_impl* x) { add(node(x)); });
    owe(swept_per_change);
}

void subtree_index::listening::left(node const& parent, node const& child) {
    if (holds_next(child)) restart_ = true;
    // The top, or a subtree that holds it, taken out of the tree (a move
    // within the tree is heard as a move): the index no longer holds.
    for (node_impl const* p = top_; p && !left_; p = p->parent()) left_ = p == child.get();
    if (left_ || !at_or_below_top(parent.get())) return;
    take_out(child.get());
    owe(swept_per_change);
}

void subtree_index::listening::child_inserted(node const& parent, node const& child) {
    node const top = held_top();
    if (top) came(parent, child);
}

void subtree_index::listening::child_replaced(node const& parent, node const& old_child, node const& new_child,
                                              node const&) {
    node const top = held_top();
    if (!top) return;
    left(parent, old_child);
    came(parent, new_child);
}

void subtree_index::listening::child_moved(node const& new_parent, node const& child, node const& old_parent,
                                           std::string const&, node const&) {
    node const top = held_top();
    if (!top) return;
    if (holds_next(child)) restart_ = true;
    // The document's listeners also hear child_moved_away of the same
    // move: passed over.
    bool const was_below = at_or_below_top(old_parent.get());
    if (was_below && !at_or_below_top(new_parent.get())) {
        take_out(child.get());
        owe(swept_per_change);
        return;
    }
    // A child that was below the top is listed already, once the build is
    // over.
    if (!complete_ || !was_below) came(new_parent, child);
}

void subtree_index::listening::child_removed(node const& parent, node const& child, node const&) {
    node const top = held_top();
    if (top) left(parent, child);
}

void subtree_index::listening::attribute_changed(node const& n, std::string const& name, std::string const&,
                                                 std::string const&) {
    node const top = held_top();
    if (!top || keys_.attribute.empty() || name != keys_.attribute || !below_top(n.get())) return;
    add(n);
    owe(swept_per_change);
}

void subtree_index::listening::text_changed(node const& text, std::string const&, std::string const&) {
    node const top = held_top();
    if (!top || !keys_.attribute.empty() || !below_top(text.get())) return;
    add(text);
    owe(swept_per_change);
}

subtree_index::subtree_index(node const& top, keys k) : state_(top->get_document(), top, std::move(k)) {}

subtree_index::~subtree_index() = default;

bool subtree_index::build(std::chrono::steady_clock::time_point deadline) { return state_->build(deadline); }
bool subtree_index::complete() const noexcept { return state_->complete(); }
std::vector<node> subtree_index::find(std::string const& key) { return state_->find(key); }
std::vector<node> subtree_index::find_in_any_order(std::string const& key) { return state_->find_in_any_order(key); }
std::vector<node> subtree_index::find_with_prefix(std::string const& prefix) {
    return state_->find_with_prefix(prefix);
}
void subtree_index::in_document_order(std::vector<node>& nodes) const { state_->in_document_order(nodes); }
bool subtree_index::holds() const noexcept { return state_->holds(); }
std::size_t subtree_index::entry_count() const noexcept { return state_->entry_count(); }
void subtree_index::let_go_on(boost::asio::io_context& io) { state_->let_go_on(io); }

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
