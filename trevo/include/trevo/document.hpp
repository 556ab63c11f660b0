#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "trevo/node.hpp"

namespace boost {
class recursive_timed_mutex;
}

namespace tollary::trevo {

class document_impl;
class dispose_ret;
class element_changed_multicaster;
class namespace_manager;

// The threads waiting for one document's lock, counted by document_lock
// for a holder that gives them turns (lock_turns).
struct lock_waiters {
    // Waiting now.
    std::atomic<int> waiting{0};
    // How often one of them got the lock so far.
    std::atomic<unsigned> served{0};
};

// Operations of a document besides those of its document node.
class document_interface {
public:
    virtual ~document_interface();

    // Deep copy of a node of any document into this one, detached.
    virtual node import_node(node const& n) = 0;
    // A new detached element; the tag is escaped to a valid XML name.
    virtual node create_element(std::string const& tag) = 0;
    // A new detached text node, entry name "_".
    virtual node create_text_node(std::string const& text) = 0;
    // Forwarded to the namespace manager.
    virtual void async_fetch(std::string const& uri, node target) = 0;
    virtual void cancel_fetch(std::string const& uri, node target) = 0;
    virtual void ref_removed(std::string const& uri, node target) = 0;
    // True exactly while the read-only pass of a notification runs.
    virtual bool is_in_read_only_notification() const = 0;
    virtual bool begin_read_only_notification() = 0;
    virtual bool end_read_only_notification() = 0;
    // Listeners of every change in the tree below the document.
    virtual void add_document_listener(listener* l) = 0;
    virtual void remove_document_listener(listener* l) = 0;
    // The document lock's mutex (see document_lock), and its waiters.
    virtual boost::recursive_timed_mutex& get_mutex() = 0;
    virtual lock_waiters& get_lock_waiters() = 0;
    // Runs `callback` at the next dispose; releasing the last copy of the
    // result unregisters it. An empty function is refused (trevo_error).
    virtual std::shared_ptr<dispose_ret> add_dispose_callback(std::function<void()> callback) = 0;
    // Runs the dispose callbacks, drops listeners and components and
    // removes the root element. The document stays usable.
    virtual void dispose() = 0;
    virtual std::shared_ptr<tollary::trevo::element_changed_multicaster> element_changed_multicaster() = 0;
    virtual std::shared_ptr<tollary::trevo::namespace_manager> namespace_manager() = 0;
    virtual std::shared_ptr<tollary::trevo::namespace_manager const> namespace_manager() const = 0;
};

// A document: the document interface together with its document node.
class document_impl : public document_interface, public virtual node_impl {
public:
    node import_node(node const& n) override;
    // Moves a detached subtree that another document made into this one
    // without copying it: its elements become this document's, their
    // contents unchanged, and the old document keeps nothing of them. A
    // look at each node: far cheaper than import_node, which makes every
    // node and attribute again. The subtree must be the caller's alone:
    // no parent, and on no node a listener, a child listener or a named
    // component (those belong to the old document's services); else
    // trevo_error, nothing changed. The caller holds the old document's
    // lock; this one's is not needed while the subtree stays detached.
    // Gives `n`; a subtree of this document already is left as it is.
    node adopt_node(node const& n);
};

// Counted handle of a document; shares the count of its document node.
class document {
public:
    document() noexcept = default;
    document(document_impl* p) noexcept : p_(p) { // NOLINT(google-explicit-constructor)
        if (p_) intrusive_ptr_add_ref(static_cast<node_impl const*>(p_));
    }
    document(document const& o) noexcept : document(o.p_) {}
    document(document&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    document& operator=(document const& o) noexcept {
        document(o).swap(*this);
        return *this;
    }
    document& operator=(document&& o) noexcept {
        document(std::move(o)).swap(*this);
        return *this;
    }
    ~document() {
        if (p_) intrusive_ptr_release(static_cast<node_impl const*>(p_));
    }

    void swap(document& o) noexcept { std::swap(p_, o.p_); }
    void reset() noexcept { document().swap(*this); }
    document_impl* get() const noexcept { return p_; }
    document_impl* operator->() const noexcept { return p_; }
    document_impl& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // The document node.
    node as_node() const noexcept { return node(p_ ? static_cast<node_impl*>(p_) : nullptr); }
    operator node() const noexcept { return as_node(); } // NOLINT(google-explicit-constructor)

    friend bool operator==(document const& a, document const& b) noexcept { return a.p_ == b.p_; }

private:
    document_impl* p_ = nullptr;
};

// A new in-memory document for one scope; disposed under its lock when the
// scope ends.
class scoped_document {
public:
    scoped_document();
    ~scoped_document();
    scoped_document(scoped_document const&) = delete;
    scoped_document& operator=(scoped_document const&) = delete;

    tollary::trevo::document& document() noexcept { return doc_; }

private:
    tollary::trevo::document doc_;
};

// Writes statistics of the subtree below `n` (not null) to standard output.
void dump_tree_statistics(node const& n);

} // namespace tollary::trevo
