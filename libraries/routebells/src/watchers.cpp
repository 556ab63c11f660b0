/*
 * Implements the watchers behind the five registration functions at the end. Each function finds
 * the document's event service, builds a shared watcher, attaches it and returns a notifier that
 * owns it, so the registration lasts as long as some copy of that handle. The service then calls
 * the event methods, which narrow an event down to the watched node, path or attribute. One-shot
 * watchers drop their state and detach before calling back; only the attribute watcher stays
 * attached. In each watcher the attribute filter and the attribute handler must agree on what they
 * react to.
 */
#include <cstddef>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "routebells/document_event_service.hpp"
#include "routebells/notifier.hpp"
#include "trevo/errors.hpp"

namespace tollary::trevo::routebells {

namespace {

// A watcher that ignores every event its kind does not override.
class quiet_watcher : public sub_listener {
public:
    void child_inserted(node const&, node const&) override {}
    void child_removed(node const&, node const&, node const&) override {}
    void child_replaced(node const&, node const&, node const&, node const&) override {}
    void child_moved(node const&, node const&, node const&, std::string const&, node const&) override {}
    void child_moved_away(node const&, node const&, node const&, std::string const&, node const&) override {}
    void attribute_changed(node const&, std::string const&, std::string const&, std::string const&) override {}
    // Matches the empty attribute_changed above. A watcher that overrides one has to override the
    // other, or a change that nobody else hears may not be recorded for it.
    bool hears_attribute(node const&, std::string const&) const override { return false; }
    void text_node_changed(node const&) override {}
};

// The entry name of a node is its "name" attribute, so a rename arrives as an attribute change and
// can take a node off its old path as a move would.
bool is_name(std::string const& attribute) { return attribute == "name"; }

// Watchers that fire once when an event concerns one of a set of nodes.
class watched_set_watcher : public quiet_watcher {
public:
    explicit watched_set_watcher(boost::function<void()> callback) : callback_(std::move(callback)) {}

protected:
    // Clearing the set first makes any later event miss the lookup, so the callback runs at most
    // once even if it changes the tree itself. The callback comes last because it may drop the
    // handle or throw; the watcher is spent by then either way.
    void fire_if_watched(node const& n) {
        if (watched_.find(n) == watched_.end()) return;
        watched_.clear();
        detach();
        callback_();
    }

    // Filled once by the derived constructor and emptied on firing; nodes added to the tree later
    // are not included.
    std::set<node> watched_;

private:
    boost::function<void()> callback_;
};

// Fires when the node or one of its ancestors is removed, replaced, moved or renamed. child_moved
// stays ignored, since a move already fires through its move-away event.
class on_disconnect_listener : public watched_set_watcher {
public:
    on_disconnect_listener(node const& n, document_event_service& service, boost::function<void()> callback)
        : watched_set_watcher(std::move(callback)) {
        // Walks the effective parents, which lag behind the tree while events wait, so the set
        // fits the events still to come. For b below a below root it gathers b, a, root and
        // whatever stands above root. The service is passed in because the watcher is not attached
        // yet.
        for (node at = n; at; at = service.effective_parent(at)) watched_.insert(at);
    }

    void child_removed(node const&, node const& child, node const&) override { fire_if_watched(child); }
    void child_replaced(node const&, node const& old_child, node const&, node const&) override {
        fire_if_watched(old_child);
    }
    void child_moved_away(node const&, node const& child, node const&, std::string const&, node const&) override {
        fire_if_watched(child);
    }
    void attribute_changed(node const& n, std::string const& name, std::string const&, std::string const&) override {
        if (is_name(name)) fire_if_watched(n);
    }
    bool hears_attribute(node const&, std::string const& name) const override { return is_name(name); }
};

// Fires for a change to the top node, to a node below it or to one of their child lists. Removing
// or moving the top itself does not fire, since that event names a parent outside the set.
class on_subtree_changed_listener : public watched_set_watcher {
public:
    on_subtree_changed_listener(node const& top, boost::function<void()> callback)
        : watched_set_watcher(std::move(callback)) {
        // Document order, climbing back up through parents until the walk
        // returns to the top node.
        node_impl* at = top.get();
        // For a with children b and c, where b holds a text, the order is a, b, the text, c. From
        // c the climb reaches a and the walk ends, so siblings of the top are not visited.
        while (at) {
            watched_.insert(node(at));
            if (node_impl* first = at->first_child()) {
                at = first;
                continue;
            }
            while (at && at != top.get() && !at->next_sibling()) at = at->parent();
            if (!at || at == top.get()) break;
            at = at->next_sibling();
        }
    }

    void child_inserted(node const& parent, node const&) override { fire_if_watched(parent); }
    void child_removed(node const& parent, node const&, node const&) override { fire_if_watched(parent); }
    void child_replaced(node const& parent, node const&, node const&, node const&) override {
        fire_if_watched(parent);
    }
    void child_moved(node const& new_parent, node const&, node const&, std::string const&, node const&) override {
        fire_if_watched(new_parent);
    }
    void child_moved_away(node const&, node const&, node const& old_parent, std::string const&,
                          node const&) override {
        // A move between two watched parents fires here once; the child_moved that follows finds
        // the set empty.
        fire_if_watched(old_parent);
    }
    void attribute_changed(node const& n, std::string const&, std::string const&, std::string const&) override {
        fire_if_watched(n);
    }
    // Asked per node rather than per name, and false for every node once the watcher has fired.
    bool hears_attribute(node const& n, std::string const&) const override { return watched_.count(n) != 0; }
    void text_node_changed(node const& text) override { fire_if_watched(text); }
};

// Fires for the first child that comes to the parent after registration, by insertion, replacement
// or move, or by taking a new entry name in place.
class on_new_child_listener : public quiet_watcher {
public:
    on_new_child_listener(node const& parent, boost::function<void(node const&)> callback)
        : watched_parent_(parent), callback_(std::move(callback)) {}

    void child_inserted(node const& parent, node const& child) override { fire_if_parent(parent, child); }
    void child_replaced(node const& parent, node const&, node const& new_child, node const&) override {
        fire_if_parent(parent, new_child);
    }
    void child_moved(node const& new_parent, node const& child, node const&, std::string const&,
                     node const&) override {
        fire_if_parent(new_parent, child);
    }
    void attribute_changed(node const& n, std::string const& name, std::string const&, std::string const&) override {
        if (is_name(name)) fire_if_parent(node(n->parent()), n);
    }
    bool hears_attribute(node const&, std::string const& name) const override { return is_name(name); }

private:
    void fire_if_parent(node const& parent, node const& child) {
        // The null check matters after firing: a renamed node without a parent would otherwise
        // equal the emptied watched_parent_.
        if (!watched_parent_ || parent != watched_parent_) return;
        // Detaching and clearing come before the callback, so a child inserted by the callback
        // cannot fire it again.
        detach();
        watched_parent_.reset();
        callback_(child);
    }

    node watched_parent_;
    boost::function<void(node const&)> callback_;
};

// Resolves a slash-separated path step by step and fires with the node at its end. The part
// already resolved is kept in chain_, so a later event continues from there instead of from the
// base.
class on_path_created_listener : public quiet_watcher {
public:
    on_path_created_listener(std::string const& path, node const& base, boost::function<void(node const&)> callback)
        : callback_(std::move(callback)) {
        // "/a/x/" becomes "a/x" and then the segments "a" and "x". Compression is off, so "a//x"
        // keeps an empty segment in the middle.
        std::string trimmed = boost::algorithm::trim_copy_if(path, boost::algorithm::is_any_of("/"));
        boost::algorithm::split(segments_, trimmed, boost::algorithm::is_any_of("/"),
                                boost::algorithm::token_compress_off);
        // The base stands at position 0 and is left out of chain_index_, so cut_at can never drop
        // it.
        chain_.push_back(base);
    }

    // Follows the path as far as it resolves; fires once it resolves fully.
    void advance() {
        look_again_ = false;
        if (chain_.empty()) return;
        document_event_service* service = this->service();
        if (!service) return;
        // chain_ holds the base plus one node per resolved segment. For "a/x", size 1 looks up
        // segment 0, size 2 looks up segment 1, and size 3 exceeds the 2 segments and ends the
        // loop.
        while (segments_.size() >= chain_.size()) {
            node last = chain_.back();
            // With a document as base the first segment is looked up below the document's first
            // child, so "/a/x" does not name the root element. A document without children ends
            // the walk.
            if (chain_.size() == 1 && last->type() == node_types::document_node) {
                last = node(last->first_child());
                if (!last) return;
            }
            // A text node has no children: the path cannot go on through it.
            if (last->type() == node_types::text_node) break;
            node next = service->effective_child(last, segments_[chain_.size() - 1]);
            if (!next) break;
            // Taken before the push, the size is the position the node is about to get.
            chain_index_[next] = chain_.size();
            chain_.push_back(next);
        }
        if (chain_.size() > segments_.size()) {
            // Copied out before the chain is cleared. An empty chain marks the watcher as spent;
            // advance and cut_at return at once on it.
            node found = chain_.back();
            chain_.clear();
            chain_index_.clear();
            detach();
            callback_(found);
        }
    }

    void child_inserted(node const&, node const&) override { advance(); }
    void child_replaced(node const&, node const& old_child, node const&, node const&) override {
        cut_at(old_child);
        look_again_ = true;
    }
    void child_moved(node const&, node const&, node const&, std::string const&, node const&) override { advance(); }
    void child_moved_away(node const&, node const& child, node const&, std::string const&, node const&) override {
        cut_at(child);
        look_again_ = true;
    }
    // Past a replacement or a move away the next change walks the path
    // again; otherwise only a new entry name can change what it resolves
    // to, and any other attribute change (every `set attribute` of the
    // document comes here) would walk it for nothing.
    void attribute_changed(node const& n, std::string const& name, std::string const&, std::string const&) override {
        if (!is_name(name) && !look_again_) return;
        // The cut comes before the walk, so the segment is looked up again: renaming x to y in
        // "a/x" drops x and searches a for another x.
        if (is_name(name) && n->parent()) cut_at(n);
        advance();
    }
    // The answer changes with look_again_, so it holds only for the moment it is given.
    bool hears_attribute(node const&, std::string const& name) const override { return is_name(name) || look_again_; }

private:
    // Drops the node and everything after it from the resolved part.
    void cut_at(node const& n) {
        if (chain_.empty()) return;
        auto found = chain_index_.find(n);
        if (found == chain_index_.end()) return;
        std::size_t position = found->second;
        // With base, a and x on the chain, cutting at a gives position 1: a and x leave the index
        // and only the base remains. Both containers shrink together, or a later cut would use a
        // stale position.
        for (std::size_t i = position; i < chain_.size(); ++i) chain_index_.erase(chain_[i]);
        chain_.resize(position);
    }

    std::vector<std::string> segments_;
    std::vector<node> chain_;
    // Position in chain_ of each resolved node, the base excluded.
    std::map<node, std::size_t> chain_index_;
    bool look_again_ = false; // a replacement or a move away since the last walk
    boost::function<void(node const&)> callback_;
};

// Stays attached after it fires and reports each new value of one attribute on one node until the
// handle is released.
class on_attribute_changed_listener : public quiet_watcher {
public:
    on_attribute_changed_listener(node const& n, std::string const& attribute_name,
                                  boost::function<void(std::string const&)> callback)
        : watched_node_(n), attribute_name_(attribute_name), callback_(std::move(callback)) {}

    void attribute_changed(node const& n, std::string const& name, std::string const&,
                           std::string const& new_value) override {
        if (n == watched_node_ && name == attribute_name_) callback_(new_value);
    }
    bool hears_attribute(node const& n, std::string const& name) const override {
        return n == watched_node_ && name == attribute_name_;
    }

private:
    node watched_node_;
    std::string attribute_name_;
    boost::function<void(std::string const&)> callback_;
};

// Rejects a null node before the document is asked for; a node that has no document to give makes
// get_document throw.
document_event_service& service_of(node const& n) {
    if (!n) throw wrong_node_type();
    return *get_document_event_service(n->get_document());
}

} // namespace

notifier on_disconnect(node const& n, boost::function<void()> const& callback) {
    document_event_service& service = service_of(n);
    // attach needs a shared owner, so the watcher is made with make_shared and attached
    // afterwards, not in its constructor.
    auto watcher = std::make_shared<on_disconnect_listener>(n, service, callback);
    watcher->attach(service);
    return notifier(watcher);
}

notifier on_new_child(node const& n, boost::function<void(node const&)> const& callback) {
    document_event_service& service = service_of(n);
    auto watcher = std::make_shared<on_new_child_listener>(n, callback);
    watcher->attach(service);
    return notifier(watcher);
}

notifier on_path_created(std::string const& path, node const& base,
                         boost::function<void(node const&)> const& callback) {
    document_event_service& service = service_of(base);
    auto watcher = std::make_shared<on_path_created_listener>(path, base, callback);
    watcher->attach(service);
    notifier handle(watcher);
    // The walk needs the service, so it comes after attach. If the path already exists the
    // callback runs here, before the caller has the handle; if it throws, the local owners release
    // the watcher.
    watcher->advance();
    return handle;
}

// The value present at registration is not reported, only later changes.
notifier on_attribute_changed(node const& n, std::string const& attribute_name,
                              boost::function<void(std::string const&)> const& callback) {
    document_event_service& service = service_of(n);
    auto watcher = std::make_shared<on_attribute_changed_listener>(n, attribute_name, callback);
    watcher->attach(service);
    return notifier(watcher);
}

notifier on_subtree_changed(node const& n, boost::function<void()> const& callback) {
    document_event_service& service = service_of(n);
    // Collecting the nodes costs one set insertion per node of the subtree, paid here at
    // registration.
    auto watcher = std::make_shared<on_subtree_changed_listener>(n, callback);
    watcher->attach(service);
    return notifier(watcher);
}

} // namespace tollary::trevo::routebells
