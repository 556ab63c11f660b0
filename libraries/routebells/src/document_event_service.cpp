/*
 * Turns the changes of a document into a queue of events and hands them to the attached watchers
 * one at a time. Two listeners per document share the work: the reader queues a change in the
 * read-only pass, and the service empties the queue in the read-write pass. While events wait, the
 * pending maps remember parents and children as they were, so that a callback can ask for the tree
 * as of its own event. A change made inside a callback is only queued, and the loop already
 * running picks it up.
 */
#include "routebells/document_event_service.hpp"

#include <utility>

#include <boost/container/small_vector.hpp>

#include "trevo/errors.hpp"
#include "trevo/memory_document.hpp"

namespace tollary::trevo::routebells {

namespace {
// Looking up, storing and removing the service must use the same key, or a second service would be
// created beside the first.
char const component_name[] = "document_event_service";
} // namespace

// Records each change (read-only pass): notes the parent and the child by
// entry name as they were before it, and queues the event with copies of
// its arguments. The prepare steps undo the notes when the event comes up.
class document_event_service::reader_type : public listener {
public:
    reader_type(document_event_service* service, std::shared_ptr<dispose_ret> dispose_handle)
        : service_(service), dispose_handle_(std::move(dispose_handle)) {}

    bool is_read_only() const override { return true; }

    void child_inserted(node const& parent, node const& child) override {
        // The null parent says that the child had none before the insertion, so effective_parent
        // answers null until this event comes up.
        noted_child(parent, child, node(), [=](listener& l) { l.child_inserted(parent, child); });
    }
    void child_removed(node const& parent, node const& child, node const& sibling) override {
        noted_child(parent, child, parent, [=](listener& l) { l.child_removed(parent, child, sibling); });
    }
    void child_replaced(node const& parent, node const& old_child, node const& new_child,
                        node const& next_sibling) override {
        noted_child(parent, old_child, parent,
                      [=](listener& l) { l.child_replaced(parent, old_child, new_child, next_sibling); });
    }
    void child_moved(node const& new_parent, node const& child, node const& old_parent,
                     std::string const& old_entry_name, node const& old_previous_sibling) override {
        // Takes no notes: the old parent and old entry name are noted by child_moved_away.
        queued_event e;
        e.event = [=](listener& l) {
            l.child_moved(new_parent, child, old_parent, old_entry_name, old_previous_sibling);
        };
        service_->queue_event(std::move(e));
    }
    void child_moved_away(node const& new_parent, node const& child, node const& old_parent,
                          std::string const& old_entry_name, node const& old_previous_sibling) override {
        document_event_service* s = service_;
        // Notes where the child was, not where it went: until this event comes up, the old parent
        // still counts as its parent and still has it under the old entry name.
        s->push_pending_parent(child, old_parent);
        s->push_pending_child(old_parent, old_entry_name, child);
        queued_event e;
        e.event = [=](listener& l) {
            l.child_moved_away(new_parent, child, old_parent, old_entry_name, old_previous_sibling);
        };
        e.prepare.push_back([s, child] { s->pop_pending_parent(child); });
        e.prepare.push_back([s, old_parent, old_entry_name] { s->pop_pending_child(old_parent, old_entry_name); });
        s->queue_event(std::move(e));
    }
    void attribute_changed(node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override {
        document_event_service* s = service_;
        // Nothing waits before it: it is delivered in this very change, and
        // one no watcher acts on is not copied for nothing (a burst of
        // writes to watched documents recorded every value).
        if (s->idle_ && s->queued_event_count() == 0 && name != "name" && !s->heard_now(n, name)) return;
        queued_event e;
        // The event function stays empty, which is how deliver recognises an attribute change.
        e.changed = n;
        e.name = name;
        e.old_value = old_value;
        e.new_value = new_value;
        // After a rename from "a" to "b", effective_child(parent, "a") still finds the node until
        // this event comes up. A node without a parent cannot be looked up by entry name, so it
        // needs no note.
        if (name == "name" && n->parent()) {
            node parent(n->parent());
            s->push_pending_child(parent, old_value, n);
            e.prepare.push_back([s, parent, old_value] { s->pop_pending_child(parent, old_value); });
        }
        s->queue_event(std::move(e));
    }
    void text_changed(node const& text, std::string const&, std::string const&) override {
        queued_event e;
        // Watchers hear the node only (sub_listener::text_node_changed).
        e.event = [text](listener& l) { l.text_changed(text, std::string(), std::string()); };
        service_->queue_event(std::move(e));
    }

private:
    // Insertions, removals and replacements: before the change `child` had
    // the parent `noted_parent` (null for an insertion), and `parent` had it
    // under its entry name (for an insertion: it has it now).
    template <class Event>
    void noted_child(node const& parent, node const& child, node const& noted_parent, Event event) {
        document_event_service* s = service_;
        // Copied now, because the push and the later pop must use the same key even if the child
        // is renamed while the event waits.
        std::string name = child->get_entry_name();
        s->push_pending_parent(child, noted_parent);
        s->push_pending_child(parent, name, child);
        queued_event e;
        e.event = std::move(event);
        e.prepare.push_back([s, child] { s->pop_pending_parent(child); });
        e.prepare.push_back([s, parent, name] { s->pop_pending_child(parent, name); });
        s->queue_event(std::move(e));
    }

    // Not owning: the service owns this reader, so the pointer stays valid for the reader's life.
    document_event_service* service_;
    std::shared_ptr<dispose_ret> dispose_handle_;
};

// Registers nothing with the document yet; get_document_event_service adds both listeners and then
// sets listening_.
document_event_service::document_event_service(document const& doc, std::shared_ptr<dispose_ret> dispose_handle)
    : watchers_(std::make_shared<watcher_list>()),
      reader_(std::make_unique<reader_type>(this, std::move(dispose_handle))), document_(doc.get()),
      destroyed_(std::make_shared<bool>(false)) {}

// The flag is set first, and a delivery loop that is still running reads it through its own share.
// After a regular disposal listening_ is already false, so the listeners are not removed a second
// time.
document_event_service::~document_event_service() {
    *destroyed_ = true;
    // Destroyed without the document's disposal (its component was replaced
    // or removed): the document must not keep calling into freed listeners.
    if (listening_) {
        document_->remove_document_listener(reader_.get());
        document_->remove_document_listener(this);
    }
}

listener& document_event_service::reader() noexcept { return *reader_; }

// This callback and the ones below ignore their arguments: the reader has already queued the
// change with what its delivery needs.
void document_event_service::child_inserted(node const&, node const&) { dispatch_queued(); }
void document_event_service::child_removed(node const&, node const&, node const&) { dispatch_queued(); }
void document_event_service::child_replaced(node const&, node const&, node const&, node const&) {
    dispatch_queued();
}
void document_event_service::child_moved(node const&, node const&, node const&, std::string const&, node const&) {
    dispatch_queued();
}
void document_event_service::child_moved_away(node const&, node const&, node const&, std::string const&,
                                              node const&) {
    dispatch_queued();
}
void document_event_service::attribute_changed(node const&, std::string const&, std::string const&,
                                               std::string const&) {
    dispatch_queued();
}
void document_event_service::text_changed(node const&, std::string const&, std::string const&) {
    dispatch_queued();
}

// Leaves the event unchanged, because the same one is delivered to several watchers in turn.
void document_event_service::queued_event::deliver(listener& l) const {
    if (event)
        event(l);
    else
        l.attribute_changed(changed, name, old_value, new_value);
}

// One watcher that keeps the default hears_attribute is enough to make this true for every
// attribute. An expired watcher is skipped.
bool document_event_service::heard_now(node const& n, std::string const& name) const {
    for (auto const& weak : *watchers_)
        if (std::shared_ptr<sub_listener> const watcher = weak.lock(); watcher && watcher->hears_attribute(n, name))
            return true;
    return false;
}

// Only stores the event; delivery waits for the next dispatch_queued.
void document_event_service::queue_event(queued_event e) { event_queue_.push_back(std::move(e)); }

void document_event_service::dispatch_queued() {
    // Nothing queued (a change no watcher heard): nothing to hold on to.
    if (!idle_ || queue_head_ >= event_queue_.size()) return;
    // A callback may dispose the document, which destroys this service
    // while the loop runs on it; from then on nothing of it is touched.
    std::shared_ptr<bool> destroyed = destroyed_;
    // Resets idle_ on every way out, also when a callback throws. The undelivered events then stay
    // in the queue from queue_head_ on, and the next dispatch goes on with them.
    struct idle_scope {
        document_event_service* service;
        bool const& destroyed;
        ~idle_scope() {
            if (!destroyed) service->idle_ = true;
        }
    } scope{this, *destroyed};
    idle_ = false;

    // The size is read again each time round. If a watcher of event 1 changes the tree, the nested
    // dispatch returns at once, the queue grows to 2 with the head at 1, and event 2 follows once
    // the other watchers have heard event 1.
    while (queue_head_ < event_queue_.size()) {
        // Taken, not copied: the event's copies of its values would be
        // copied again at every change. Taken before it is delivered: a
        // callback may queue more, moving the queue.
        queued_event const e = std::move(event_queue_[queue_head_]);
        ++queue_head_;
        // Drops this event's own notes before the callbacks run, so they see its result, while the
        // notes of later events still hide changes not yet delivered.
        for (auto const& step : e.prepare) step();
        // A copy, because callbacks may attach or detach and so alter the list. A watcher attached
        // now first hears the next event; one that detaches but stays alive still hears this one.
        // Up to 8 watchers fit without a heap allocation.
        boost::container::small_vector<std::weak_ptr<sub_listener>, 8> const snapshot(watchers_->begin(),
                                                                                      watchers_->end());
        for (auto const& weak : snapshot) {
            // The shared pointer keeps the watcher alive through its own callback, even if that
            // callback drops the last other owner.
            if (std::shared_ptr<sub_listener> watcher = weak.lock()) {
                e.deliver(*watcher);
                if (*destroyed) return;
            }
        }
    }
    event_queue_.clear();
    queue_head_ = 0;
}

// One entry per waiting event, oldest first. If n is inserted under P and then removed while both
// events wait, the queue holds null, then P: effective_parent gives null before the insertion
// comes up, P until the removal does, and then the real parent.
void document_event_service::push_pending_parent(node const& n, node const& parent) {
    pending_parents_[n].push_back(parent);
}

void document_event_service::pop_pending_parent(node const& n) {
    auto it = pending_parents_.find(n);
    if (it == pending_parents_.end()) return;
    it->second.pop_front();
    if (it->second.empty()) pending_parents_.erase(it);
}

void document_event_service::push_pending_child(node const& parent, std::string const& entry_name,
                                                node const& child) {
    pending_children_[parent][entry_name].push_back(child);
}

// Empty queues and maps are erased at once. effective_child relies on this: a queue it finds has a
// front, and finding none means that the tree itself has the answer.
void document_event_service::pop_pending_child(node const& parent, std::string const& entry_name) {
    auto by_parent = pending_children_.find(parent);
    if (by_parent == pending_children_.end()) return;
    auto by_name = by_parent->second.find(entry_name);
    if (by_name == by_parent->second.end()) return;
    by_name->second.pop_front();
    if (by_name->second.empty()) by_parent->second.erase(by_name);
    if (by_parent->second.empty()) pending_children_.erase(by_parent);
}

node document_event_service::effective_parent(node const& n) const {
    auto it = pending_parents_.find(n);
    // The oldest note belongs to the next event still waiting, so it describes the tree just
    // before that event, which is the state the current callback should see. It may be a null
    // node.
    if (it != pending_parents_.end()) return it->second.front();
    return node(n->parent());
}

node document_event_service::effective_child(node const& parent, std::string const& entry_name) const {
    auto by_parent = pending_children_.find(parent);
    if (by_parent != pending_children_.end()) {
        auto by_name = by_parent->second.find(entry_name);
        if (by_name != by_parent->second.end()) return by_name->second.front();
    }
    // A null parent has no children to ask, so the answer is null instead of a dereference.
    if (!parent) return node();
    return node(parent->child(entry_name));
}

document_event_service* get_document_event_service(document const& doc) {
    if (!doc) throw wrong_node_type();
    if (auto* found = dynamic_cast<document_event_service*>(doc->get_component(component_name))) return found;

    std::shared_ptr<dispose_ret> handle = doc->add_dispose_callback([doc] { dispose_document_event_service(doc); });
    auto service = std::make_shared<document_event_service>(doc, std::move(handle));
    doc->add_document_listener(service.get());
    doc->add_document_listener(service->reader_.get());
    service->listening_ = true;
    // Taken before the shared pointer is moved into the document, which leaves `service` empty.
    document_event_service* result = service.get();
    doc->set_component(component_name, std::move(service));
    return result;
}

// Does nothing when no service is there. Otherwise both listeners leave first and listening_ is
// cleared, so that the destructor does not remove them again; the service must not be used after
// remove_component.
void dispose_document_event_service(document const& doc) {
    auto* service = dynamic_cast<document_event_service*>(doc->get_component(component_name));
    if (!service) return;
    doc->remove_document_listener(service->reader_.get());
    doc->remove_document_listener(service);
    service->listening_ = false;
    doc->remove_component(component_name);
}

sub_listener::~sub_listener() { detach(); }

// Assumes interest, so a watcher that does not override this misses no attribute change.
bool sub_listener::hears_attribute(node const&, std::string const&) const { return true; }

void sub_listener::attach(document_event_service& service) {
    // Comes before detach because it may throw: a failed attach then leaves an existing attachment
    // as it was. Attaching again moves the watcher to the end of the order.
    std::shared_ptr<sub_listener> self = shared_from_this();
    detach();
    service.watchers_->push_back(self);
    service_ = &service;
    watchers_ = service.watchers_;
    // Stays valid while other watchers come and go, since a std::list keeps its iterators; this
    // lets detach erase without searching.
    position_ = std::prev(service.watchers_->end());
}

void sub_listener::detach() {
    // When the service is gone its list is gone too, and position_ points nowhere, so it is used
    // only after the lock succeeds. Resetting watchers_ below makes a second detach harmless.
    if (std::shared_ptr<watcher_list> list = watchers_.lock()) list->erase(position_);
    watchers_.reset();
    service_ = nullptr;
}

// service_ is a plain pointer that nobody clears when the service dies, so the expired list is
// what tells that it must not be handed out.
document_event_service* sub_listener::service() const noexcept { return watchers_.expired() ? nullptr : service_; }

} // namespace tollary::trevo::routebells
