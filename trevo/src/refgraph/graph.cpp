/*
 * Tells callers when a subtree, followed through its "ref" elements, is complete, meaning that no
 * reference with a missing target can be reached from it, or when it is incomplete. Observed nodes
 * and the references inside them are vertices; a subtree's depth is its distance to the nearest
 * pending reference, infinite when there is none. Tree changes mark references dirty, update
 * evaluates them and passes new depths along, and flush then runs queued callbacks, starts and
 * cancels fetches and drops vertices that no callback needs.
 */
#include "graph.hpp"

#include <algorithm>
#include <optional>
#include <ostream>
#include <unordered_map>
#include <unordered_set>

#include "../places_below.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/refgraph/refgraph_service.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/preorder.hpp"

namespace tollary::trevo::refgraph {

namespace {

bool is_ref_element(node_impl const* n) {
    return n->type() == node_types::element_node && n->name() == "ref";
}

std::uint32_t plus_one(std::uint32_t v) noexcept { return v == infinite_depth ? infinite_depth : v + 1; }

// `value` must not refer to an entry of `list`: the removal moves entries over one another while
// it still compares with it.
template <class T>
void erase_all(std::vector<T>& list, T const& value) {
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

// Sets a vertex's updating mark for a scope and puts the former mark back.
class updating_mark {
public:
    // The former mark is saved because marks nest: connect marks the target, an offer to that same
    // vertex marks it again, and the end of the inner mark must leave the outer one standing.
    explicit updating_mark(subtree_vertex& s) noexcept : s_(s), saved_(s.updating) { s_.updating = true; }
    ~updating_mark() { s_.updating = saved_; }
    updating_mark(updating_mark const&) = delete;
    updating_mark& operator=(updating_mark const&) = delete;

private:
    subtree_vertex& s_;
    bool saved_;
};

// Moves the entries of `from` whose node is `n` to the end of `to`,
// keeping the order of both.
void move_entries_of(node_impl const* n, std::vector<callback_entry>& from, std::vector<callback_entry>& to) {
    auto keep = std::stable_partition(from.begin(), from.end(),
                                      [n](callback_entry const& e) { return e.first.get() != n; });
    std::move(keep, from.end(), std::back_inserter(to));
    from.erase(keep, from.end());
}

} // namespace

graph::graph(document const& doc, std::unique_ptr<fetcher> f)
    : doc_(doc), doc_node_(doc.as_node()), watches_(doc_node_), fetcher_(std::move(f)) {}

graph::~graph() { cancel_fetches(); }

void graph::cancel_fetches() {
    for (auto const& [ref, uri] : outstanding_) {
        try {
            fetcher_->cancel(uri, ref);
        } catch (...) {
            // A destructor cannot report; the other fetches still get theirs.
        }
    }
    outstanding_.clear();
}

// Drops the work not yet done, so the callbacks queued or parked here will not run. Parked
// vertices are handed to leaving_ instead of being destroyed on the spot.
void graph::stop() {
    cancel_fetches();
    complete_queue_.clear();
    incomplete_queue_.clear();
    parked_complete_.clear();
    parked_incomplete_.clear();
    for (auto& v : parked_vertices_) leaving_.subtrees.push_back(std::move(v));
    parked_vertices_.clear();
    dirty_.clear();
}

bool graph::let_go_of(std::size_t count) {
    count -= subtrees_.erase_some(count);
    references_.erase_some(count);
    return subtrees_.empty() && references_.empty();
}

// ---------------------------------------------------------------------------
// Lookups

subtree_vertex* graph::find_subtree(node_impl const* n) noexcept { return subtrees_.find(key_of(n)); }

subtree_vertex const* graph::find_subtree(node_impl const* n) const noexcept { return subtrees_.find(key_of(n)); }

reference_vertex* graph::find_reference(node_impl const* n) noexcept { return references_.find(key_of(n)); }

reference_vertex const* graph::find_reference(node_impl const* n) const noexcept {
    return references_.find(key_of(n));
}

bool graph::observed_at_or_above(node_impl const* n) const noexcept {
    for (; n; n = n->parent())
        if (find_subtree(n)) return true;
    return false;
}

bool graph::in_document(node_impl const* n) const noexcept {
    if (!n) return false;
    while (node_impl const* p = n->parent()) n = p;
    return n == doc_node_.get();
}

bool graph::mark_dirty_if_tracked(node const& ref) {
    if (!find_reference(ref.get())) return false;
    dirty_.push_back(ref);
    return true;
}

// ---------------------------------------------------------------------------
// Observing

void graph::observe(node const& n, std::function<void()> const& f, bool complete) {
    // The update must come before the depth is read: a new vertex counts its new references as
    // pending until they are evaluated.
    acquire_subtree(n);
    update();
    subtree_vertex* s = find_subtree(n.get());
    bool const is_complete = s->depth == infinite_depth;
    if (is_complete == complete)
        f();
    else
        (complete ? s->complete : s->incomplete).push_back(f);
    flush();
}

// Gives the vertex of `n`, made on demand. Observed nodes below are not walked again, as their
// vertices list their references already; those are added here too, so that a reference is listed
// by each observed node at or above it. New references are left dirty, so the depth is settled
// only after the next update.
subtree_vertex& graph::acquire_subtree(node const& n) {
    if (subtree_vertex* s = find_subtree(n.get())) return *s;

    std::vector<node_impl*> inner; // observed nodes below n, not entered
    std::vector<node_impl*> refs;
    treeutil::walk_preorder(n.get(), [&](node_impl* x) {
        if (x != n.get() && find_subtree(x)) {
            inner.push_back(x);
            return false;
        }
        if (is_ref_element(x)) refs.push_back(x);
        return true;
    });

    subtree_vertex& s = subtrees_[key_of(n)];
    s.n = n;
    std::unordered_set<node_impl*> have;
    // The nearest pending reference of an inner vertex is just as near from here, so its depth can
    // be copied: inner depths of 3 and then 2 leave 2. The best reference is added first, to give
    // `best` its index, and `have` keeps it from being added twice. Nothing is propagated, as no
    // reference points at a new vertex yet.
    for (node_impl* o : inner) {
        subtree_vertex& ov = *find_subtree(o);
        if (ov.depth < s.depth && ov.best < ov.contained.size()) {
            node const& q = ov.contained[ov.best];
            if (reference_vertex* qv = find_reference(q.get())) {
                s.depth = ov.depth;
                s.best = s.contained.size();
                s.contained.push_back(q);
                have.insert(q.get());
                qv->containing.push_back(n);
            }
        }
        for (node const& q : ov.contained) {
            reference_vertex* qv = find_reference(q.get());
            if (!qv || !have.insert(q.get()).second) continue;
            qv->containing.push_back(n);
            s.contained.push_back(q);
        }
    }
    for (node_impl* q : refs) {
        node const ref(q);
        reference_vertex* v = find_reference(q);
        // Without an observed node above, the references here are new to the
        // graph, and so are those of a detached tree that it could not
        // follow; the others are tracked already.
        if (v)
            attach(ref, *v, s);
        else
            register_reference(ref);
    }
    return s;
}

// Starts a reference afresh and lists it in each observed node at or above it. The offer of 0
// makes it count as pending there until reevaluate has looked at its path, so that no subtree
// passes for complete meanwhile.
void graph::register_reference(node const& r) {
    reference_vertex& v = references_[key_of(r)];
    v = reference_vertex();
    v.n = r;
    for (node_impl* x = r.get(); x; x = x->parent()) {
        if (subtree_vertex* s = find_subtree(x)) {
            v.containing.push_back(node(x));
            s->contained.push_back(r);
            offer(r, 0, *s);
        }
    }
    dirty_.push_back(r);
}

// 0 for a pending reference, infinite for an invalid one, otherwise the stored depth of the
// target. Unlike value_of it does not follow the chain of best references, so it does not notice a
// loop.
std::uint32_t graph::current_value(reference_vertex const& v) const {
    if (v.target) {
        subtree_vertex const* t = find_subtree(v.target.get());
        return t ? t->depth : infinite_depth;
    }
    return v.valid ? 0 : infinite_depth;
}

void graph::attach(node const& r, reference_vertex& v, subtree_vertex& s) {
    v.containing.push_back(s.n);
    s.contained.push_back(r);
    offer(r, current_value(v), s);
}

void graph::attach_to_observed_ancestors(node const& r, node_impl* from) {
    reference_vertex* v = find_reference(r.get());
    if (!v) return;
    for (node_impl* x = from; x; x = x->parent()) {
        subtree_vertex* s = find_subtree(x);
        if (!s || std::find(v->containing.begin(), v->containing.end(), s->n) != v->containing.end()) continue;
        attach(r, *v, *s);
    }
}

// ---------------------------------------------------------------------------
// Evaluation

graph::evaluation graph::evaluate(node const& r) const {
    // Returned as it is, this stands for a reference nobody waits for: one that ignores a missing
    // target, has a fallback, holds anything but a single text, or gives a path that is not
    // absolute.
    evaluation e;
    if (r->get_attribute("ignore_missing") == "yes") return e;
    if (!r->get_attribute("fallback_ref").empty()) return e;
    node_impl* text = r->first_child();
    if (!text || text->next_sibling() || text->type() != node_types::text_node) return e;
    std::string path = text->value();
    if (path.empty() || path[0] != '/') return e;

    e.valid = true;
    e.components = split_path(path);
    e.path = std::move(path);
    // Empty steps are passed over, so "/a//b" leads where "/a/b" does, and "/" leads to the root
    // itself. A missing step leaves the target null with `valid` set, which is what makes a
    // reference pending.
    node_impl* x = doc_node_->first_child();
    for (std::size_t i = 1; x && i < e.components.size(); ++i) {
        std::string const& c = e.components[i];
        if (c.empty()) continue;
        x = x->type() == node_types::element_node ? x->child(c) : nullptr;
    }
    e.target = x;
    return e;
}

void graph::reevaluate(node const& r) {
    reference_vertex* found = find_reference(r.get());
    if (!found) return;
    reference_vertex& v = *found;
    evaluation e = evaluate(r);

    std::vector<std::string> components;
    // A request and a cancellation for the same reference exclude each other, so the latest
    // verdict holds when flush acts on them. Components are kept for a pending reference only, as
    // the path to watch.
    if (e.valid && !e.target) {
        fetch_requests_.put(r, e.path);
        cancellations_.erase(r);
        components = std::move(e.components);
    } else {
        fetch_requests_.erase(r);
        cancellations_.put(r);
    }
    if (!v.stored.empty()) watches_.remove(r, v.stored);
    if (!components.empty()) watches_.add(r, components);

    if (!e.target) {
        if (v.target) disconnect(r);
        if (v.valid != e.valid) {
            if (e.valid) {
                for (std::size_t i = 0; i < v.containing.size(); ++i)
                    if (subtree_vertex* s = find_subtree(v.containing[i].get())) offer(r, 0, *s);
                v.valid = true;
            } else {
                // Cleared before the offers: a vertex they reach further on may choose its best
                // reference anew and must not find this one still pending.
                v.valid = false;
                for (std::size_t i = 0; i < v.containing.size(); ++i)
                    if (subtree_vertex* s = find_subtree(v.containing[i].get())) offer(r, infinite_depth, *s);
            }
        }
        v.stored = std::move(components);
        return;
    }
    // disconnect marks its reference dirty, so one that changed targets is looked at again in the
    // next pass and ends here, with nothing left to do.
    if (v.target == e.target) return;
    if (v.target) disconnect(r);
    acquire_subtree(e.target);
    connect(r, e.target);
}

void graph::connect(node const& r, node const& t) {
    candidates_.put(t);
    reference_vertex& v = *find_reference(r.get());
    v.valid = true;
    v.target = t;
    subtree_vertex& tv = *find_subtree(t.get());
    tv.incoming.push_back(r);
    updating_mark mark(tv);
    for (std::size_t i = 0; i < v.containing.size(); ++i) {
        if (subtree_vertex* s = find_subtree(v.containing[i].get())) {
            // Infinity first withdraws the reference, so that no depth rests on it when the real
            // value comes. Take `r` inside its own target, whose depth is 1 because of `r` alone:
            // infinity makes that depth infinite, which is then offered, and the loop counts as
            // complete. Offering 1 directly would give 2, then 3, and so on.
            offer(r, infinite_depth, *s);
            offer(r, tv.depth, *s);
        }
    }
}

// Takes the target from a reference, which must be tracked and have one, and makes it pending. The
// reference leaves the target's incoming list before any offer, or a change of the target's depth
// would come back to it. The target may have lost its last user and becomes a candidate for
// collection; the path has to be looked up again, hence the dirty mark.
void graph::disconnect(node const& r) {
    reference_vertex& v = *find_reference(r.get());
    node const t = v.target;
    subtree_vertex* tv = find_subtree(t.get());
    std::optional<updating_mark> mark;
    if (tv) {
        mark.emplace(*tv);
        erase_all(tv->incoming, r);
    }
    candidates_.put(t);
    v.target.reset();
    for (std::size_t i = 0; i < v.containing.size(); ++i)
        if (subtree_vertex* s = find_subtree(v.containing[i].get())) offer(r, 0, *s);
    dirty_.push_back(r);
}

// Tells a vertex the new value of one of its references. A vertex's depth is one more than the
// least value among them, and `best` is the index of the reference that gives it. For another
// reference only a lower value matters; a rise of the best one's forces a new choice.
void graph::offer(node const& r, std::uint32_t value, subtree_vertex& s) {
    updating_mark mark(s);
    if (value == 0) s.no_pending_below = 0; // r is pending, wherever it is
    std::uint32_t const c = plus_one(value);
    if (s.best < s.contained.size() && s.contained[s.best] == r) {
        if (c < s.depth) {
            s.depth = c;
            propagate(s);
        } else if (c > s.depth) {
            // Choose again: the first reference of least value, R last of all.
            // A pending reference has the least value there is, so the
            // first one found (none lies below the mark) is the choice.
            std::size_t chosen = s.contained.size();
            std::uint32_t chosen_value = infinite_depth;
            for (std::size_t q = s.no_pending_below; q < s.contained.size(); ++q) {
                if (s.contained[q] == r) continue;
                reference_vertex const* qv = find_reference(s.contained[q].get());
                if (qv && qv->valid && !qv->target) {
                    chosen = q;
                    chosen_value = 0;
                    break;
                }
            }
            if (chosen < s.contained.size()) {
                s.no_pending_below = chosen;
            } else {
                // No other reference is pending, so later choices can skip the whole list until an
                // offer of 0 or a removal lowers the mark.
                s.no_pending_below = s.contained.size();
                chosen = 0;
                chosen_value = s.contained[0] == r ? infinite_depth : value_of(s.contained[0]);
                for (std::size_t q = 1; q < s.contained.size(); ++q) {
                    if (s.contained[q] == r) continue;
                    // `r` at index 0 was a mere placeholder: the first other reference replaces it
                    // whatever its value, even infinite.
                    if (s.contained[chosen] == r) {
                        chosen = q;
                        chosen_value = value_of(s.contained[q]);
                        continue;
                    }
                    std::uint32_t const qv = value_of(s.contained[q]);
                    if (qv < chosen_value) {
                        chosen = q;
                        chosen_value = qv;
                    }
                }
            }
            // `r` keeps its place only when it is strictly nearer. With `r` risen to 5 and the
            // others at 3 and 2, c is 6 and b is 3, so the one at 2 takes over; with `r` at 1, c
            // is 2 and it stays.
            std::uint32_t const b = s.contained[chosen] == r ? c : plus_one(chosen_value);
            std::size_t const former = s.best;
            s.best = chosen;
            s.depth = b;
            if (c < b) {
                s.depth = c;
                s.best = former;
            }
            propagate(s);
        }
        return;
    }
    if (c < s.depth) {
        auto it = std::find(s.contained.begin(), s.contained.end(), r);
        if (it == s.contained.end()) return;
        s.best = static_cast<std::size_t>(it - s.contained.begin());
        s.depth = c;
        propagate(s);
    }
}

// Carries a changed depth to the vertices that contain a reference to this one, and on from there:
// 1 here can give 2 one reference away and 3 two away. An offer that changes no depth goes no
// further. Callbacks for the state now reached are only queued, as the depth may change again
// before flush, which tests it once more.
void graph::propagate(subtree_vertex& s) {
    for (std::size_t i = 0; i < s.incoming.size(); ++i) {
        node const& p = s.incoming[i]; // offers change no list of incoming references
        reference_vertex const* pv = find_reference(p.get());
        if (!pv) continue;
        for (std::size_t j = 0; j < pv->containing.size(); ++j)
            if (subtree_vertex* x = find_subtree(pv->containing[j].get())) offer(p, s.depth, *x);
    }
    auto& held = s.depth == infinite_depth ? s.complete : s.incomplete;
    auto& queue = s.depth == infinite_depth ? complete_queue_ : incomplete_queue_;
    for (auto& f : held) queue.emplace_back(s.n, std::move(f));
    held.clear();
}

// The value of a reference when a vertex chooses its best anew. A target's stored depth can rest
// on the very vertex being recomputed, as with A referring to B and B back to A. It is then out of
// date and has to count as infinite, or the two would hold up each other's depth.
std::uint32_t graph::value_of(node const& r) const {
    reference_vertex const* v = find_reference(r.get());
    if (!v) return infinite_depth;
    if (!v->target) return v->valid ? 0 : infinite_depth;
    subtree_vertex const* t = find_subtree(v->target.get());
    if (!t || t->depth == infinite_depth) return infinite_depth;
    // Follow the best references: a chain that comes back to a vertex being
    // recomputed leads to no pending reference.
    subtree_vertex const* x = t;
    // A chain without a loop visits each vertex at most once, so more steps than there are
    // vertices prove a loop.
    for (std::size_t steps = 0; steps <= subtrees_.size(); ++steps) {
        if (x->updating) return infinite_depth;
        if (x->best >= x->contained.size()) return t->depth;
        reference_vertex const* b = find_reference(x->contained[x->best].get());
        if (!b || !b->target) return t->depth;
        x = find_subtree(b->target.get());
        if (!x) return t->depth;
    }
    // A loop of best references that nothing marks leads nowhere either.
    return infinite_depth;
}

// ---------------------------------------------------------------------------
// Tree changes

void graph::node_inserted(node const& n) {
    watches_.node_inserted(n);
    if (!observed_at_or_above(n.get())) return;
    for (node_impl* x = n.get(); x; x = x->parent()) {
        if (find_reference(x)) {
            dirty_.push_back(node(x));
            break;
        }
    }
    node_impl* const above = n->parent();
    std::vector<node_impl*> refs;
    std::vector<node_impl*> inner;
    treeutil::walk_preorder(n.get(), [&](node_impl* x) {
        if (find_subtree(x)) {
            inner.push_back(x);
            return false;
        }
        if (is_ref_element(x)) refs.push_back(x);
        return true;
    });
    for (node_impl* q : refs) {
        node const ref(q);
        if (!find_reference(q))
            register_reference(ref);
        else
            attach_to_observed_ancestors(ref, q); // known from a detached tree
    }
    // An observed node can only arrive from a detached tree (a move inside
    // the document deleted its vertex); the vertices above take over its
    // references.
    for (node_impl* o : inner) {
        std::vector<node> const contained = find_subtree(o)->contained;
        for (node const& q : contained) attach_to_observed_ancestors(q, above);
    }
}

// Finds what walk_removed would, without walking the subtree: it climbs from each vertex of the
// graph to see whether `top` lies above, then sorts the hits in document order. The number of
// climbs follows the size of the graph, not that of the removed subtree. With `covered` false,
// references outside the leaving observed nodes are left out.
void graph::leaving_vertices(node_impl* top, bool covered, std::vector<node>& gone, std::vector<node>& gone_refs) {
    struct candidate {
        std::vector<std::size_t> places;
        node_impl* x;
        bool observed = false;
        bool ref = false;
    };
    std::vector<candidate> found;
    std::unordered_map<node_impl const*, std::size_t> at;
    auto below = [top](node_impl const* x) {
        while (x && x != top) x = x->parent();
        return x != nullptr;
    };
    subtrees_.for_each([&](vertex_key, subtree_vertex const& s) {
        node_impl* const x = s.n.get();
        if (!x || !below(x)) return;
        at.emplace(x, found.size());
        found.push_back({places_below(top, x), x, true, false});
    });
    references_.for_each([&](vertex_key, reference_vertex const& r) {
        node_impl* const x = r.n.get();
        if (!x || !is_ref_element(x) || !below(x)) return;
        if (auto it = at.find(x); it != at.end()) {
            found[it->second].ref = true;
            return;
        }
        found.push_back({places_below(top, x), x, false, true});
    });
    std::sort(found.begin(), found.end(), [](candidate const& a, candidate const& b) { return a.places < b.places; });
    // The candidates below found[i] follow it: [i + 1, end_below(i)).
    auto end_below = [&](std::size_t i) {
        // A node's places begin with those of its ancestors, so all that lies below it follows it
        // directly: with {0}, {0, 2} and {1}, the end for {0} is index 2.
        auto const& p = found[i].places;
        std::size_t j = i + 1;
        while (j < found.size() && found[j].places.size() > p.size() &&
               std::equal(p.begin(), p.end(), found[j].places.begin()))
            ++j;
        return j;
    };
    // As the walk: an observed node is not entered but taken as work; a
    // work item's own subtree is then walked the same way, the last first.
    std::vector<std::size_t> work;
    for (std::size_t i = 0; i < found.size();) {
        if (found[i].observed) {
            work.push_back(i);
            i = end_below(i);
            continue;
        }
        if (covered && found[i].ref) gone_refs.emplace_back(found[i].x);
        ++i;
    }
    while (!work.empty()) {
        std::size_t const i = work.back();
        work.pop_back();
        gone.emplace_back(found[i].x);
        if (found[i].ref) gone_refs.emplace_back(found[i].x);
        for (std::size_t j = i + 1, end = end_below(i); j < end;) {
            if (found[j].observed) {
                work.push_back(j);
                j = end_below(j);
                continue;
            }
            if (found[j].ref) gone_refs.emplace_back(found[j].x);
            ++j;
        }
    }
}

// Collects the observed nodes that leave and the references that leave with them. False when a
// walk exceeds the budget, which counts for each walk by itself; both lists may then be partly
// filled, and the caller has to clear them.
bool graph::walk_removed(node_impl* top, bool covered, std::size_t budget, std::vector<gone_vertex>& gone,
                         std::vector<node>& gone_refs) {
    std::vector<gone_vertex> work;
    bool const within = treeutil::walk_preorder(top, budget, [&](node_impl* x) {
        vertex_key const key = key_of(x);
        if (subtree_vertex* s = subtrees_.find(key)) {
            // Its key, and whether it is a leaf, told while the node is at
            // hand: the nodes of ten thousand removed entries are scattered,
            // and each look again after the walk missed the cache.
            bool const leaf = !x->first_child();
            work.push_back({x, s, key, leaf, leaf && is_ref_element(x)});
            return false;
        }
        if (covered && is_ref_element(x)) gone_refs.emplace_back(x);
        return true;
    });
    if (!within) return false;
    gone.reserve(gone.size() + work.size());
    while (!work.empty()) {
        gone_vertex const x = work.back();
        work.pop_back();
        gone.push_back(x);
        if (x.leaf) {
            // Nothing below to walk.
            if (x.ref) gone_refs.emplace_back(x.n);
            continue;
        }
        bool const inner_within = treeutil::walk_preorder(x.n, budget, [&](node_impl* y) {
            if (y != x.n) {
                if (subtree_vertex* s = find_subtree(y)) {
                    work.push_back({y, s, key_of(y)});
                    return false;
                }
            }
            if (is_ref_element(y)) gone_refs.emplace_back(y);
            return true;
        });
        if (!inner_within) return false;
    }
    return true;
}

// Takes the vertices of a removed subtree out of the graph. Callbacks are set aside, the
// references that leave are cut loose, then the observed nodes go, and references to them from
// elsewhere become pending again. The removal may be half of a move, so update queues the
// callbacks of those nodes that are in the document by then.
void graph::node_removed(node const& parent, node const& n) {
    watches_.node_removed(n);
    for (node_impl* x = parent.get(); x; x = x->parent())
        if (find_reference(x)) dirty_.push_back(node(x));
    // With no subtree observed nothing is covered: no vertex leaves with
    // the subtree, which is then not walked (a running order of thousands
    // of items removed in one hold of the document lock).
    if (subtrees_.empty()) return;

    bool const covered = observed_at_or_above(parent.get());
    // Observed nodes that leave, with their vertices: no vertex is made or
    // taken out of the table until the last loop, so those stay where they
    // are; the vertices hold their nodes.
    std::vector<gone_vertex> gone;
    std::vector<node> gone_refs; // "ref" elements that leave
    // A walk of far more nodes than the graph has vertices would hold up
    // the engine: the vertices below are then found among the graph's own.
    std::size_t const walk_budget = 4096 + 8 * (subtrees_.size() + references_.size());
    // With 500 subtrees and 1500 references the budget is 4096 + 8 * 2000 = 20096 nodes. A walk
    // that gave up leaves partial lists, which must not mix with the second search's.
    if (!walk_removed(n.get(), covered, walk_budget, gone, gone_refs)) {
        gone.clear();
        gone_refs.clear();
        std::vector<node> found;
        leaving_vertices(n.get(), covered, found, gone_refs);
        for (node const& x : found) gone.push_back({x.get(), find_subtree(x.get()), key_of(x)});
    }

    // Without references leaving, nothing reaches the leaving vertices'
    // callbacks before the update: the vertices are parked whole with them
    // (the callbacks of ten thousand entries moved one by one, here and again
    // at the update, held the removal 1.5 ms). Not behind callbacks parked
    // one by one meanwhile, whose order the update keeps.
    bool const park_whole = gone_refs.empty() && parked_complete_.empty() && parked_incomplete_.empty();
    if (park_whole) {
        parked_vertices_.reserve(parked_vertices_.size() + gone.size());
    } else {
        // Set aside before the loops below: cutting references loose changes depths, and propagate
        // would queue these callbacks for a change that comes from the removal alone.
        for (gone_vertex const& x : gone) {
            subtree_vertex& s = *x.s;
            for (auto& f : s.complete) parked_complete_.emplace_back(s.n, std::move(f));
            for (auto& f : s.incomplete) parked_incomplete_.emplace_back(s.n, std::move(f));
            s.complete.clear();
            s.incomplete.clear();
        }
        leaving_.subtrees.reserve(leaving_.subtrees.size() + gone.size());
    }

    // The order matters: disconnect marks the reference dirty and forget takes that mark back, and
    // forget has to find the vertex, so it comes before extract.
    for (node const& r : gone_refs) {
        reference_vertex* v = find_reference(r.get());
        if (!v) continue;
        if (v->target) disconnect(r);
        while (!v->containing.empty()) remove_contained(r, *v, node(v->containing.back()));
        forget(r);
        leaving_.references.push_back(references_.extract(key_of(r)));
    }

    for (gone_vertex const& x : gone) {
        subtree_vertex& s = *x.s;
        while (!s.incoming.empty()) {
            node const q = s.incoming.back();
            reference_vertex const* qv = find_reference(q.get());
            if (qv && qv->target.get() == x.n) {
                disconnect(q);
                dirty_.push_back(q);
            } else {
                s.incoming.pop_back(); // cannot happen while the graph is consistent
            }
        }
        (park_whole ? parked_vertices_ : leaving_.subtrees).push_back(subtrees_.extract(x.key));
        // Callbacks queued but not yet run are parked too, since flush would drop them while their
        // node is outside the document.
        if (!complete_queue_.empty()) move_entries_of(x.n, complete_queue_, parked_complete_);
        if (!incomplete_queue_.empty()) move_entries_of(x.n, incomplete_queue_, parked_incomplete_);
    }
}

// Takes a reference out of a vertex's list, and the vertex out of the reference's. The entry
// changes places with the last one, so the indices have to follow: with four entries, `best` at 3
// and a removal at 1, the last entry moves to 1 and `best` becomes 1.
void graph::remove_contained(node const& r, reference_vertex& v, node const& s_node) {
    if (subtree_vertex* s = find_subtree(s_node.get())) {
        auto it = std::find(s->contained.begin(), s->contained.end(), r);
        if (it != s->contained.end()) {
            std::size_t const i = static_cast<std::size_t>(it - s->contained.begin());
            if (s->best == i) offer(r, infinite_depth, *s);
            std::size_t const last = s->contained.size() - 1;
            std::swap(s->contained[i], s->contained[last]);
            s->contained.pop_back();
            // The entry now at i may be a pending one from behind the mark.
            s->no_pending_below = std::min(s->no_pending_below, i);
            if (s->best == i)
                s->best = 0;
            else if (s->best == last)
                s->best = i;
        }
    }
    erase_all(v.containing, s_node);
}

// Clears what is kept about a reference outside its vertex: dirty mark, watches and fetch request.
// A fetch under way is cancelled later, by flush. The vertex must still be in the table, as its
// stored path is needed here; removing it is left to the caller.
void graph::forget(node const& r) {
    erase_all(dirty_, r);
    reference_vertex const* v = find_reference(r.get());
    if (v && v->valid && !v->stored.empty()) watches_.remove(r, v->stored);
    fetch_requests_.erase(r);
    cancellations_.put(r);
}

// ---------------------------------------------------------------------------
// Update and flush

void graph::update() {
    // Parked callbacks are settled first, then references are evaluated until none is dirty, then
    // what has left is let go. Callbacks of a node that was moved are queued here although its
    // vertex is gone; flush makes the vertex anew.
    std::vector<callback_entry> taken_complete;
    std::vector<callback_entry> taken_incomplete;
    taken_complete.swap(parked_complete_);
    taken_incomplete.swap(parked_incomplete_);
    // Those of a removed group share their parent: asked once for it.
    node_impl const* last_parent = nullptr;
    bool last_inside = false;
    auto const inside = [&](node_impl const* n) {
        node_impl const* const p = n->parent();
        if (!p) return n == doc_node_.get();
        if (p != last_parent) {
            last_parent = p;
            last_inside = in_document(p);
        }
        return last_inside;
    };
    // The callbacks of nodes that left for good go with what the graph lets
    // go of; those of vertices parked whole come first, as they were parked
    // before any parked one by one, and go with their vertices.
    std::vector<vertex_table<subtree_vertex>::node_type> taken_vertices;
    taken_vertices.swap(parked_vertices_);
    leaving_.subtrees.reserve(leaving_.subtrees.size() + taken_vertices.size());
    for (auto& v : taken_vertices) {
        subtree_vertex& s = v.mapped();
        if (inside(s.n.get())) {
            for (auto& f : s.complete) complete_queue_.emplace_back(s.n, std::move(f));
            for (auto& f : s.incomplete) incomplete_queue_.emplace_back(s.n, std::move(f));
            s.complete.clear();
            s.incomplete.clear();
        }
        leaving_.subtrees.push_back(std::move(v));
    }
    for (auto& e : taken_complete)
        (inside(e.first.get()) ? complete_queue_ : leaving_.callbacks).push_back(std::move(e));
    for (auto& e : taken_incomplete)
        (inside(e.first.get()) ? incomplete_queue_ : leaving_.callbacks).push_back(std::move(e));

    watches_.collect_found(dirty_);
    while (!dirty_.empty()) {
        std::vector<node> pass;
        // Swapped out because reevaluate adds to dirty_: a reference just disconnected, or one
        // found in a newly acquired target, is looked at in the next pass.
        pass.swap(dirty_);
        // Each once, in the order they were marked (not by address).
        std::unordered_set<node_impl const*> seen;
        seen.reserve(pass.size());
        for (node const& r : pass)
            if (seen.insert(r.get()).second) reevaluate(r);
    }
    let_go();
}

void graph::flush() {
    // A callback may come back here through observe; the loop already running then picks up what
    // that left.
    if (flushing_) return;
    flushing_ = true;
    // Clears the flag on an exception too, or one throwing callback would end all later flushes.
    struct clear_flag {
        bool& flag;
        ~clear_flag() { flag = false; }
    } const guard{flushing_};

    // One piece of work a round, then the queues are looked at from the top, because a callback or
    // fetcher may have changed the graph. Callbacks come before the collecting steps: a queued one
    // is no longer held by its vertex, which could look unused.
    for (;;) {
        if (!complete_queue_.empty() || !incomplete_queue_.empty()) {
            bool const complete = !complete_queue_.empty();
            auto& queue = complete ? complete_queue_ : incomplete_queue_;
            callback_entry e = std::move(queue.back());
            queue.pop_back();
            if (!in_document(e.first.get())) continue;
            // The vertex may be gone, or its depth changed, since the callback was queued. It is
            // made again if need be, and the callback runs only if the state it waits for holds
            // now; otherwise it goes back to waiting.
            acquire_subtree(e.first);
            update();
            subtree_vertex* s = find_subtree(e.first.get());
            if ((s->depth == infinite_depth) == complete)
                e.second();
            else
                (complete ? s->complete : s->incomplete).push_back(std::move(e.second));
            continue;
        }
        if (!fetch_requests_.empty()) {
            auto [r, path] = fetch_requests_.take();
            if (!find_reference(r.get())) continue;
            std::vector<node> doomed;
            // A reference that no waiting callback depends on is not fetched; the vertices that
            // hold it are collected instead.
            if (reference_collectable(r, doomed)) {
                collect(doomed);
                continue;
            }
            // Noted before the fetch starts, so that a cancellation can find it even if the
            // fetcher brings the node in at once. An older fetch for the reference is cancelled
            // first, even one for the same path.
            auto [slot, added] = outstanding_.try_emplace(r, path);
            if (!added) {
                std::string const previous = std::exchange(slot->second, path);
                fetcher_->cancel(previous, r);
            }
            fetcher_->fetch(path, r);
            continue;
        }
        if (!cancellations_.empty()) {
            node const r = cancellations_.take().first;
            auto it = outstanding_.find(r);
            if (it == outstanding_.end()) continue;
            std::string const uri = std::move(it->second);
            outstanding_.erase(it);
            fetcher_->cancel(uri, r);
            continue;
        }
        if (!candidates_.empty()) {
            node const n = candidates_.take().first;
            subtree_vertex* s = find_subtree(n.get());
            std::vector<node> doomed;
            if (s && subtree_collectable(*s, doomed)) collect(doomed);
            continue;
        }
        return;
    }
}

// ---------------------------------------------------------------------------
// Collection

bool graph::subtree_collectable(subtree_vertex& s, std::vector<node>& doomed) {
    // Here the mark means that the search is already at this vertex: coming back to it shows no
    // new user, so a loop does not keep itself alive. With A and B referring to each other and no
    // callback waiting, the search from A gives B, then A.
    if (s.updating) return true;
    if (!s.complete.empty() || !s.incomplete.empty()) return false;
    {
        updating_mark mark(s);
        for (std::size_t i = 0; i < s.incoming.size(); ++i)
            if (!reference_collectable(s.incoming[i], doomed)) return false;
    }
    // The list counts only when the whole search gives true; a failed one may leave entries in it.
    // A vertex reached twice can be listed twice, which collect passes over.
    doomed.push_back(s.n);
    return true;
}

bool graph::reference_collectable(node const& r, std::vector<node>& doomed) {
    reference_vertex const* v = find_reference(r.get());
    if (!v) return true;
    for (std::size_t i = 0; i < v->containing.size(); ++i) {
        subtree_vertex* s = find_subtree(v->containing[i].get());
        if (s && !subtree_collectable(*s, doomed)) return false;
    }
    return true;
}

// Deletes vertices without any offers, as no callback waits for their depths. A reference goes
// with the last vertex that contains it, while one listed by a remaining vertex stays. The list
// must come from a search that gave true, since references into a doomed vertex are not told that
// it goes.
void graph::collect(std::vector<node> const& doomed) {
    for (node const& x : doomed) {
        subtree_vertex* const s = find_subtree(x.get());
        if (!s) continue;
        for (node const& q : s->contained) {
            reference_vertex* qv = find_reference(q.get());
            if (!qv) continue;
            erase_all(qv->containing, x);
            if (!qv->containing.empty()) continue;
            if (qv->target)
                if (subtree_vertex* t = find_subtree(qv->target.get())) erase_all(t->incoming, q);
            forget(q);
            references_.erase(key_of(q));
        }
        subtrees_.erase(key_of(x));
    }
}

// ---------------------------------------------------------------------------
// Letting go

bool letting_go::step(std::size_t n) {
    // One allowance for the three lists in turn: a step of 5 with 3 callbacks and 4 subtrees drops
    // 3 and 2.
    for (; n > 0 && !callbacks.empty(); --n) callbacks.pop_back();
    for (; n > 0 && !subtrees.empty(); --n) subtrees.pop_back();
    for (; n > 0 && !references.empty(); --n) references.pop_back();
    return empty();
}

void graph::let_go() {
    if (leaving_.empty()) return;
    // Small batches, and any batch without an io_, are destroyed here. A larger one is moved out,
    // which leaves leaving_ empty for the next removals, and is destroyed piece by piece.
    if (!io_ || leaving_.size() <= let_go_pieces.at_once) {
        leaving_ = letting_go();
        return;
    }
    kerrow::steps_in_pieces(*io_, {.what = "the reference graph's letting go", .sizes = &let_go_pieces, .hold = piece_lock(doc_)},
                            std::make_shared<letting_go>(std::exchange(leaving_, {})),
                            [](letting_go& batch, std::size_t n) { return batch.step(n); });
}

// ---------------------------------------------------------------------------
// Dump

void graph::dump(std::ostream& os) const {
    // Writes the graph as Graphviz text. Red edges are a subtree's incoming references, blue its
    // contained ones, green a reference's target and yellow the observed nodes that contain it. In
    // a consistent graph red mirrors green and blue mirrors yellow.
    os << "digraph G {\n";
    subtrees_.for_each([&](vertex_key key, subtree_vertex const& s) {
        for (node const& q : s.incoming) os << "subtree_" << key << " -> ref_" << key_of(q) << "[color=\"red\"]\n";
        for (std::size_t i = 0; i < s.contained.size(); ++i) {
            os << "subtree_" << key << " -> ref_" << key_of(s.contained[i]) << "[color=\"blue\"";
            if (i == s.best) os << "arrowsize=3.0";
            os << "];\n";
        }
    });
    references_.for_each([&](vertex_key key, reference_vertex const& r) {
        if (r.target) os << "ref_" << key << " -> subtree_" << key_of(r.target) << "[color=\"green\"];\n";
        for (node const& x : r.containing)
            os << "ref_" << key << " -> subtree_" << key_of(x) << "[color=\"yellow\"];\n";
    });
    // Labels come from a walk of the document, so a vertex outside it shows up by its edges alone.
    treeutil::walk_preorder(doc_node_.get(), [&](node_impl* n) {
        vertex_key const key = key_of(n);
        if (subtree_vertex const* s = find_subtree(n)) {
            os << "subtree_" << key << " [shape=box, style=\"filled,rounded\", label=\"Subtree "
               << treeutil::path(const_node(n)) << " depth:";
            if (s->depth == infinite_depth)
                os << "infty";
            else
                os << s->depth;
            if (s->updating) os << " updating";
            os << " c:" << s->complete.size() << " ic:" << s->incomplete.size()
               << "\", fillcolor=" << (s->depth == infinite_depth ? "white" : "orange") << "];\n";
        }
        if (reference_vertex const* r = find_reference(n)) {
            os << "ref_" << key << " [shape=box, label=\"Ref " << treeutil::path(const_node(n)) << ' '
               << (r->valid ? "valid" : "invalid");
            if (!r->stored.empty()) {
                os << " -> ";
                for (std::string const& c : r->stored) os << '/' << c;
            }
            os << "\", fillcolor=" << (r->valid && !r->target ? "orange" : "white") << ", style=\"filled\"];\n";
        }
        return true;
    });
    os << "}\n";
}

} // namespace tollary::trevo::refgraph
