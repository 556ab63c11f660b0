/*
 * Finds who listens to a change at a node and calls them in two passes, read-only listeners before
 * the others. A caller first fills an event with the receiver sets and the owners that keep their
 * nodes alive, sets its call, and then hands it to notify. That opens an iteration on each node
 * set, delivers both passes, and closes the iterations on the way out, even when a listener
 * throws.
 */
#include "internals.hpp"

namespace tollary::trevo::detail {

memory_document* top_document(node_impl* n) noexcept {
    while (node_impl* p = n->parent()) n = p;
    return n->as_memory_document();
}

namespace {
void set_document(event& e, node_impl* n) {
    if (memory_document* d = top_document(n)) {
        e.doc = d;
        e.doc_owner = node(static_cast<node_impl*>(d));
    }
}
} // namespace

bool document_listened(node_impl* n) noexcept {
    memory_document* d = top_document(n);
    return d && d->document_listeners().entry_count();
}

bool parent_has_receivers(node_impl* parent) {
    return parent->listeners().entry_count() || parent->child_listeners().entry_count() || document_listened(parent);
}

bool node_has_own_receivers(node_impl* n) {
    if (n->listeners().entry_count()) return true;
    node_impl* const p = n->parent();
    return p && p->child_listeners().entry_count();
}

// Owners are held only for sets that will be iterated.
void set_parent_receivers(event& e, node_impl* parent) {
    e.first = iterable(parent->listeners());
    e.second = iterable(parent->child_listeners());
    // Both sets belong to the parent, so one owner covers them; set_node_receivers needs two, as
    // its sets sit on different nodes.
    if (e.first || e.second) e.first_owner = node(parent);
    set_document(e, parent);
}

void set_node_receivers(event& e, node_impl* n) {
    e.first = iterable(n->listeners());
    if (e.first) e.first_owner = node(n);
    if (node_impl* p = n->parent()) {
        e.second = iterable(p->child_listeners());
        if (e.second) e.second_owner = node(p);
    }
    set_document(e, n);
}

namespace {

// Ends the iterations started over the node sets of a notification, also
// when a listener throws.
class iterations {
public:
    void start(listener_set*& set, std::size_t& end) {
        if (!set) return;
        // The end is fixed before any listener runs and serves both passes: with three entries at
        // the start, a fourth added by a listener is not visited in this notification.
        end = set->entry_count();
        set->begin_iteration();
        sets_[count_++] = set;
    }
    ~iterations() {
        while (count_) sets_[--count_]->end_iteration();
    }

private:
    // Room for two events with two node sets each, the most that notify starts.
    listener_set* sets_[4] = {};
    int count_ = 0;
};

class set_iteration {
public:
    explicit set_iteration(listener_set& s) : set_(s) { set_.begin_iteration(); }
    ~set_iteration() { set_.end_iteration(); }
    set_iteration(set_iteration const&) = delete;
    set_iteration& operator=(set_iteration const&) = delete;

private:
    listener_set& set_;
};

void visit(listener_set* set, std::size_t end, event_call call, bool read_only) {
    if (!set) return;
    for (std::size_t i = 0; i < end; ++i) {
        // Read afresh at each step, as an earlier call may have changed the set; a null entry is
        // skipped.
        listener* l = set->entry(i);
        if (l && set->read_only_at(i) == read_only) call(*l);
    }
}

void deliver(event& e, bool read_only) {
    if (e.doc) {
        listener_set& docs = e.doc->document_listeners();
        if (docs.entry_count()) {
            // Unlike the node sets, the document's end is taken anew in each pass.
            std::size_t end = docs.entry_count();
            set_iteration guard(docs);
            visit(&docs, end, e.call, read_only);
        }
    }
    visit(e.first, e.first_end, e.call, read_only);
    visit(e.second, e.second_end, e.call, read_only);
}

// Clears the read-only flag when the read-only pass ends, also by an exception.
class read_only_pass {
public:
    explicit read_only_pass(document doc) : doc_(std::move(doc)) {
        if (doc_) doc_->begin_read_only_notification();
    }
    void end() {
        if (doc_) doc_->end_read_only_notification();
        // Dropping the document here keeps the destructor from ending the notification a second
        // time.
        doc_.reset();
    }
    ~read_only_pass() {
        if (doc_) doc_->end_read_only_notification();
    }

private:
    document doc_;
};

} // namespace

bool has_receivers(event const& e) noexcept {
    return e.first || e.second || (e.doc && e.doc->document_listeners().entry_count());
}

void notify(node_impl* flag_node, event& a, event* b) {
    // Nobody to call: the read-only pass would raise and drop its flag
    // unseen, so it is skipped with the rest.
    if (!has_receivers(a) && !(b && has_receivers(*b))) return;
    iterations running;
    running.start(a.first, a.first_end);
    running.start(a.second, a.second_end);
    if (b) {
        running.start(b->first, b->first_end);
        running.start(b->second, b->second_end);
    }
    bool has_document = a.doc || (b && b->doc);
    {
        read_only_pass pass(has_document ? flag_node->get_document() : document());
        // In each pass b's receivers come before a's, and within an event the document's listeners
        // come before the node sets.
        if (b) deliver(*b, true);
        deliver(a, true);
        // The flag must be down before the second pass, whose listeners are not read-only.
        pass.end();
    }
    if (b) deliver(*b, false);
    deliver(a, false);
}

} // namespace tollary::trevo::detail
