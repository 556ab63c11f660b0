#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/core/body.hpp"
#include "trevo/document.hpp"
#include "trevo/listener.hpp"

namespace tollary::trevo {
class dispose_ret;
}

namespace tollary::trevo::routebells {

class document_event_service;
class sub_listener;

// The attached watchers of one service, in attach order. Shared with the
// watchers (weakly), so that a watcher outliving its service finds out.
using watcher_list = std::list<std::weak_ptr<sub_listener>>;

// A watcher of one document: hears every change of the document, one event
// at a time, through the document's service. Must be owned by a
// std::shared_ptr before it is attached.
class sub_listener : public listener, public std::enable_shared_from_this<sub_listener> {
public:
    sub_listener() = default;
    sub_listener(sub_listener const&) = delete;
    sub_listener& operator=(sub_listener const&) = delete;
    // Detaches.
    ~sub_listener() override;

    bool is_read_only() const override { return false; }

    // A watcher hears a changed text by its node: the service keeps no copy
    // of the old and new texts, which for a long text were two copies of it
    // on the engine thread for every change.
    void text_changed(node const& text, std::string const&, std::string const&) final { text_node_changed(text); }
    virtual void text_node_changed(node const& text) = 0;

    // Whether attribute_changed would act on this change were it delivered
    // now. The service records an attribute change that no watcher hears
    // only while earlier events wait (one recorded then may be heard by a
    // watcher that an earlier event's callback attaches).
    virtual bool hears_attribute(node const& n, std::string const& name) const;

    // Appended at the end of the service's watchers; std::bad_weak_ptr when
    // no shared pointer owns the watcher.
    void attach(document_event_service& service);
    // Leaves the service's watchers; does nothing when not attached or when
    // the service is gone (the document was disposed first).
    void detach();
    // The service while attached and alive, else null.
    document_event_service* service() const noexcept;

private:
    document_event_service* service_ = nullptr;
    std::weak_ptr<watcher_list> watchers_;
    watcher_list::iterator position_;
};

// One per document (its component "document_event_service"). Records every
// change of the document in the read-only pass and delivers the recorded
// events, in order and one at a time, to the attached watchers in the
// read-write pass. Events caused by a watcher's callback are queued and
// delivered after the current one; while they wait, effective_parent and
// effective_child answer as of the event being delivered.
//
// No lock of its own: everything runs under the document's lock.
class document_event_service : public listener, public kerrow::body {
public:
    // A recorded event: `event` replays it on a listener; `prepare` runs, in
    // order, just before it is delivered. An attribute change (most of a
    // burst) has no `event`: its node and copies of its values are kept in
    // place, so that recording it allocates nothing.
    struct queued_event {
        std::function<void(listener&)> event;
        std::vector<std::function<void()>> prepare;
        node changed;
        std::string name, old_value, new_value;
        void deliver(listener& l) const;
    };

    // Listens to the document until it is disposed (see
    // get_document_event_service). `dispose_handle` keeps the dispose
    // callback registered.
    document_event_service(document const& doc, std::shared_ptr<dispose_ret> dispose_handle);
    ~document_event_service() override;
    document_event_service(document_event_service const&) = delete;
    document_event_service& operator=(document_event_service const&) = delete;

    bool is_read_only() const override { return false; }
    // Each delivers what is queued (dispatch_queued).
    void child_inserted(node const& parent, node const& child) override;
    void child_removed(node const& parent, node const& child, node const& sibling) override;
    void child_replaced(node const& parent, node const& old_child, node const& new_child,
                        node const& next_sibling) override;
    void child_moved(node const& new_parent, node const& child, node const& old_parent,
                     std::string const& old_entry_name, node const& old_previous_sibling) override;
    void child_moved_away(node const& new_parent, node const& child, node const& old_parent,
                          std::string const& old_entry_name, node const& old_previous_sibling) override;
    void attribute_changed(node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;
    void text_changed(node const& text, std::string const& old_text, std::string const& new_text) override;

    void queue_event(queued_event e);
    // The delivery loop; returns at once inside a running one.
    void dispatch_queued();

    void push_pending_parent(node const& n, node const& parent);
    void pop_pending_parent(node const& n);
    void push_pending_child(node const& parent, std::string const& entry_name, node const& child);
    void pop_pending_child(node const& parent, std::string const& entry_name);

    // The parent of `n` as of the event being delivered.
    node effective_parent(node const& n) const;
    // The child of `parent` by entry name as of the event being delivered
    // (for a waiting insertion: the inserted child).
    node effective_child(node const& parent, std::string const& entry_name) const;

    // Some attached watcher hears this attribute change (hears_attribute).
    bool heard_now(node const& n, std::string const& name) const;
    // The recorded listener (read-only pass); registered with the document.
    listener& reader() noexcept;
    std::size_t queued_event_count() const noexcept { return event_queue_.size() - queue_head_; }
    bool idle() const noexcept { return idle_; }

private:
    class reader_type;
    friend class sub_listener;
    friend document_event_service* get_document_event_service(document const& doc);
    friend void dispose_document_event_service(document const& doc);

    std::map<node, std::map<std::string, std::deque<node>>> pending_children_;
    // From queue_head_ on, the events not delivered yet; emptied once all
    // are, so that a burst reuses its room.
    std::vector<queued_event> event_queue_;
    std::size_t queue_head_ = 0;
    std::map<node, std::deque<node>> pending_parents_;
    bool idle_ = true;
    std::shared_ptr<watcher_list> watchers_;
    std::unique_ptr<reader_type> reader_;

    document_impl* document_;
    // Cleared by dispose_document_event_service once both listeners left.
    bool listening_ = false;
    // Set by the destructor; a delivery loop holds a share so that it can
    // tell when a callback destroyed the service under it.
    std::shared_ptr<bool> destroyed_;
};

// The document's service, created and attached on first use (not owned by
// the caller: the document keeps it until it is disposed).
document_event_service* get_document_event_service(document const& doc);
// Run by the document's disposal: the service stops listening and is
// destroyed; no watcher is called.
void dispose_document_event_service(document const& doc);

} // namespace tollary::trevo::routebells
