/*
 * Implements the document node at the top of a tree: it makes elements and text nodes, passes
 * fetch requests to its namespace manager and, through insert_before, keeps a single root. Dispose
 * callbacks live in a list that the handles from add_dispose_callback refer to; releasing a handle
 * withdraws its callback unless dispose() has already taken the list. dispose() runs the
 * callbacks, drops listeners and components, then detaches the root. The callbacks' mutex guards
 * that list alone and is separate from the recursive one that get_mutex() hands out.
 */
#include "trevo/memory_document.hpp"

#include <boost/thread/recursive_mutex.hpp>
#include <iostream>

#include "internals.hpp"
#include "kerrow/xml/escape.hpp"
#include "trevo/element_changed_multicaster.hpp"
#include "trevo/namespace_manager.hpp"

namespace tollary::trevo {

dispose_ret::~dispose_ret() {
    std::function<void()> doomed; // destroyed after the mutex is released
    std::lock_guard<std::mutex> guard(*mutex_);
    // Once the list has expired, dispose() has taken the callbacks or the document is gone, and
    // position_ must not be used.
    if (auto list = list_.lock()) {
        doomed = std::move(*position_);
        list->erase(position_);
    }
}

memory_document::memory_document()
    : namespace_manager_(std::make_shared<namespace_manager_impl>()),
      mutex_(std::make_unique<boost::recursive_timed_mutex>()),
      multicaster_(std::make_shared<tollary::trevo::element_changed_multicaster>()),
      callbacks_(std::make_shared<dispose_ret::callback_list>()),
      callbacks_mutex_(std::make_shared<std::mutex>()) {
    node_data_ptr content = parent_data::create(this);
    content->set_entry_name("#DOCUMENT");
    content->set_tag_name("#DOCUMENT");
    init_state(std::move(content));
}

// Callbacks still registered here are destroyed without being called; dispose() is what runs them.
memory_document::~memory_document() = default;

document memory_document::get_document() const { return document(const_cast<memory_document*>(this)); }
document memory_document::get_document() { return document(this); }
std::string memory_document::name() const { return "#document"; }
node_types::nodetype memory_document::type() const { return node_types::document_node; }

void memory_document::insert_before(node const& new_child, node const& reference) {
    if (!new_child) throw wrong_node_type();
    // insert_child refuses this too, but only after the present root would have been removed.
    if (new_child.get() == static_cast<node_impl*>(this))
        throw trevo_error("Cannot insert a node as a descendant to itself!");
    // The reference is taken out, not used as a position; remove_child throws if it isn't a child
    // of this document.
    if (reference) remove_child(reference);
    if (node_impl* present = first_child()) remove_child(node(present));
    insert_child(new_child, node::null);
}

listener_set const& memory_document::child_listeners() const { return child_listeners_; }
void memory_document::add_child_listener(listener* l) { child_listeners_.add(l); }
std::uint64_t memory_document::remove_child_listener(listener* l) { return child_listeners_.remove(l); }
stringmap memory_document::all_attributes() const { return stringmap(); }

node memory_document::create_element(std::string const& tag) {
    if (kerrow::is_valid_xml_name(tag)) return node(new MemElement(document(this), tag));
    return node(new MemElement(document(this), escaped_element_name(tag)));
}

node memory_document::create_text_node(std::string const& text) { return node(new MemText(text)); }

void memory_document::async_fetch(std::string const& uri, node target) {
    namespace_manager_->async_fetch(uri, std::move(target));
}
void memory_document::cancel_fetch(std::string const& uri, node target) {
    namespace_manager_->cancel_fetch(uri, std::move(target));
}
void memory_document::ref_removed(std::string const& uri, node target) {
    namespace_manager_->ref_removed(uri, std::move(target));
}

// A flag, not a count: one end call clears it however many begin calls came before.
bool memory_document::begin_read_only_notification() {
    read_only_ = true;
    return true;
}

bool memory_document::end_read_only_notification() {
    read_only_ = false;
    return false;
}

void memory_document::add_document_listener(listener* l) { document_listeners_.add(l); }

void memory_document::remove_document_listener(listener* l) {
    if (document_listeners_.remove(l) != 1)
        std::cerr << "Warning: the number of listeners removed was not exactly one.\n";
}

boost::recursive_timed_mutex& memory_document::get_mutex() { return *mutex_; }

// The caller must keep the returned handle: dropping it unregisters the callback at once.
std::shared_ptr<dispose_ret> memory_document::add_dispose_callback(std::function<void()> callback) {
    // Refused here rather than failing the whole dispose later.
    if (!callback) throw trevo_error("An empty dispose callback can't be registered");
    std::lock_guard<std::mutex> guard(*callbacks_mutex_);
    callbacks_->push_back(std::move(callback));
    return std::make_shared<dispose_ret>(std::prev(callbacks_->end()), callbacks_, callbacks_mutex_);
}

void memory_document::dispose() {
    dispose_ret::callback_list taken;
    {
        std::lock_guard<std::mutex> guard(*callbacks_mutex_);
        std::shared_ptr<dispose_ret::callback_list> old = std::move(callbacks_);
        callbacks_ = std::make_shared<dispose_ret::callback_list>();
        // Splicing keeps the handles' iterators valid, but they now point into `taken`. The old
        // list dies with this block, still under the mutex, so no handle can erase an entry while
        // the loop below walks it.
        taken.splice(taken.end(), *old);
        // Handles released from now on no longer find the old list.
    }
    // Run without the mutex, so a callback may register another or release a handle. One
    // registered now goes into the fresh list and waits for a later dispose().
    for (auto& callback : taken) callback();

    if (std::size_t n = document_listeners_.entry_count()) {
        std::cerr << "Warning: disposing document with " << n << " listeners still connected.\n";
        document_listeners_.clear();
    }
    if (!child_listeners_.empty()) {
        std::cerr << "Warning: disposing document with still " << child_listeners_.entry_count()
                  << " child listeners connected.\n";
        child_listeners_.clear();
    }
    // Must come before the root is removed: the walk starts at this document and would not reach a
    // detached tree.
    clear_components();
    if (node_impl* root = first_child()) remove_child(node(root));
    // Whatever the callbacks captured stays alive until the tree is detached.
    taken.clear();
}

std::shared_ptr<tollary::trevo::element_changed_multicaster> memory_document::element_changed_multicaster() {
    return multicaster_;
}

std::shared_ptr<tollary::trevo::namespace_manager> memory_document::namespace_manager() { return namespace_manager_; }

std::shared_ptr<tollary::trevo::namespace_manager const> memory_document::namespace_manager() const {
    return namespace_manager_;
}

} // namespace tollary::trevo
