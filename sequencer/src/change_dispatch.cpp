#include <cstddef>
#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "kerrow/core/error_text.hpp"
#include "sequencer/handler_mode.hpp"
#include "sequencer/item_listener.hpp"
#include "sequencer/sequencer_impl.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/relations.hpp"
#include "trevo/treeutil/text.hpp"

// The engine as its document's listener. The tree calls these on the
// changing thread with the document lock held; apart from text changes
// the items hear of a change later, from a named task on the engine
// thread, so a handler never runs inside someone else's tree edit.

namespace tollary::schedule {

namespace {

bool is_handler_entry(trevo::node const& n) {
    return n && n->type() == trevo::node_types::element_node && n->name() == "handler";
}

} // namespace

template <class F>
void sequencer_impl::post_task(std::string const& name, F f) {
    // Weak: a task that outlives the engine does nothing.
    std::weak_ptr<engine_core> weak = weak_from_this();
    add_task(
        [weak, f = std::move(f)] {
            if (std::shared_ptr<engine_core> engine = weak.lock()) f(static_cast<sequencer_impl&>(*engine));
        },
        name);
}

// -- listener operations -----------------------------------------------------

void sequencer_impl::child_inserted(trevo::node const& parent, trevo::node const& child) {
    ++event_count_;
    kerrow::logger_ptr logger = engine_logger();
    if (logger->should_log(80))
        logger->stream(80) << "evnt " << trevo::treeutil::path(child) << " = \"" << child->value() << "\" inserted ["
                           << event_count_ << "]\n";
    post_task("fire_child_inserted", [parent, child](sequencer_impl& e) { e.fire_child_inserted(parent, child); });
}

void sequencer_impl::child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const&) {
    ++event_count_;
    kerrow::logger_ptr logger = engine_logger();
    if (logger->should_log(80))
        logger->stream(80) << "evnt " << trevo::treeutil::path(parent) << "/" << trevo::treeutil::name(child)
                           << " removed [" << event_count_ << "]\n";
    post_task("deactivate_removed_element", [child](sequencer_impl& e) { e.deactivate_removed_element(child); });
    post_task("fire_child_removed", [parent, child](sequencer_impl& e) { e.fire_child_removed(parent, child); });
    ensure_no_handler(parent, child);
}

void sequencer_impl::child_replaced(trevo::node const& parent, trevo::node const& old_child,
                                    trevo::node const& new_child, trevo::node const&) {
    ++event_count_;
    kerrow::logger_ptr logger = engine_logger();
    if (logger->should_log(80))
        logger->stream(80) << "evnt " << trevo::treeutil::path(parent) << "/" << trevo::treeutil::name(old_child)
                           << " replaced by " << trevo::treeutil::name(new_child) << "[" << event_count_ << "]\n";
    post_task("deactivate_removed_element",
              [old_child](sequencer_impl& e) { e.deactivate_removed_element(old_child); });
    post_task("fire_child_removed", [parent, old_child](sequencer_impl& e) { e.fire_child_removed(parent, old_child); });
    ensure_no_handler(parent, old_child);
    post_task("fire_child_inserted",
              [parent, new_child](sequencer_impl& e) { e.fire_child_inserted(parent, new_child); });
}

void sequencer_impl::child_moved(trevo::node const& new_parent, trevo::node const& child,
                                 trevo::node const& old_parent, std::string const& old_entry_name,
                                 trevo::node const&) {
    ++event_count_;
    kerrow::logger_ptr logger = engine_logger();
    if (logger->should_log(80))
        logger->stream(80) << "evnt " << trevo::treeutil::path(old_parent) << "/" << old_entry_name
                           << " moved to new parent " << trevo::treeutil::path(new_parent) << " [" << event_count_
                           << "]\n";
    post_task("deactivate_removed_element", [child](sequencer_impl& e) { e.deactivate_removed_element(child); });
    post_task("fire_child_moved", [new_parent, child, old_parent, old_entry_name](sequencer_impl& e) {
        e.fire_child_moved(new_parent, child, old_parent, old_entry_name);
    });
    ensure_no_handler(old_parent, child);
}

void sequencer_impl::child_moved_away(trevo::node const& new_parent, trevo::node const& child,
                                      trevo::node const& old_parent, std::string const& old_entry_name,
                                      trevo::node const&) {
    ++event_count_;
    kerrow::logger_ptr logger = engine_logger();
    if (logger->should_log(80))
        logger->stream(80) << "evnt " << trevo::treeutil::path(old_parent) << "/" << old_entry_name
                           << " moved away (to new parent " << trevo::treeutil::path(new_parent) << " )" << " ["
                           << event_count_ << "]\n";
    post_task("fire_child_moved_away", [new_parent, child, old_parent, old_entry_name](sequencer_impl& e) {
        e.fire_child_moved_away(new_parent, child, old_parent, old_entry_name);
    });
    ensure_no_handler(old_parent, child);
}

void sequencer_impl::attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                                       std::string const& new_value) {
    ++event_count_;
    // The engine's own status updates would drown the trace otherwise.
    kerrow::log_level const level = is_element(n) && name == "status" ? 100 : 80;
    kerrow::logger_ptr const& logger = engine_logger();
    if (logger->should_log(level))
        logger->stream(level) << "evnt " << trevo::treeutil::path(n) << " " << name << "=\"" << new_value << "\" ["
                              << event_count_ << "]\n";
    if (name == "mode") {
        bool const now_disabled = is_handler_settings_mode_disabled(new_value);
        if (now_disabled) ensure_no_handler(trevo::node(n->parent()), n);
        if (!now_disabled && is_handler_settings_mode_disabled(old_value))
            post_task("enable_handler", [n](sequencer_impl& e) { e.enable_handler(n); });
    }
    // A change that no active item hears, as its element's or as its
    // parent's child's, is not queued: the drain of a write-back of
    // thousands of them held every client for a piece after it. An item
    // that turns active before the drain reads the element as it is then.
    if (!items_hear(n.get())) return;
    queue_attribute_change(attribute_change{n, name, old_value, new_value});
}

bool sequencer_impl::items_hear(trevo::node_impl* element) const {
    if (element_listeners_.empty()) return false;
    if (element_listeners_.contains(element)) return true;
    trevo::node_impl* const parent = element->parent();
    if (!parent) return false;
    // Siblings' changes come in a row: the parent's answer holds until
    // the items change (an address with no items has none, whichever node
    // holds it).
    if (parent != heard_parent_.parent || element_listeners_changes_ != heard_parent_.changes)
        heard_parent_ = {parent, element_listeners_changes_, element_listeners_.contains(parent)};
    return heard_parent_.heard;
}

namespace {
// A task's changes: the items' work for them is about that of a few
// tasks, so the drain's piece stays within its time.
constexpr std::size_t changes_per_task = 64;
} // namespace

void sequencer_impl::queue_attribute_change(attribute_change change) {
    // While its task is the last one queued, the task holds the list: no
    // share of it is taken a change.
    if (queued_changes_ && is_last_task(queued_changes_task_) && queued_changes_->size() < changes_per_task) {
        queued_changes_->push_back(std::move(change));
        return;
    }
    // The values live in the task once, however often the queue copies it
    // (a description of megabytes was copied with each copy).
    auto changes = std::make_shared<attribute_changes>();
    changes->reserve(changes_per_task);
    changes->push_back(std::move(change));
    queued_changes_ = changes.get();
    std::weak_ptr<engine_core> weak = weak_from_this();
    queued_changes_task_ = add_numbered_task(
        [weak, changes] {
            if (std::shared_ptr<engine_core> engine = weak.lock())
                static_cast<sequencer_impl&>(*engine).fire_attribute_changes(*changes);
        },
        "attribute_changed");
}

void sequencer_impl::fire_attribute_changes(attribute_changes const& changes) {
    // Taken from the queue: nothing joins them now. A change whose items
    // throw does not keep the others from theirs; the first error goes on
    // as a task's would.
    std::exception_ptr first;
    for (attribute_change const& c : changes) {
        try {
            fire_attribute_changed(c.element, c.name, c.old_value, c.new_value);
        } catch (...) {
            if (!first) {
                first = std::current_exception();
                continue;
            }
            kerrow::logger_ptr logger = engine_logger();
            if (logger->should_log(20))
                logger->stream(20) << "Exception in a document task: " << kerrow::error_text(std::current_exception()) << "\n";
        }
    }
    if (first) std::rethrow_exception(first);
}

void sequencer_impl::text_changed(trevo::node const& text, std::string const& old_text, std::string const& new_text) {
    ++event_count_;
    kerrow::logger_ptr logger = engine_logger();
    if (logger->should_log(80))
        logger->stream(80) << "evnt " << trevo::treeutil::path(text) << " = \"" << new_text << "\" [" << event_count_
                           << "]\n";
    trevo::node parent(text->parent());
    if (!parent) return;
    for (item const& i : collect_items(parent)) get_item_listener(i)->child_text_changed(text, old_text, new_text);
}

// -- deferred dispatch -------------------------------------------------------

void sequencer_impl::fire_child_inserted(trevo::node const& parent, trevo::node const& child) {
    trevo::node settings = element();
    if (settings && trevo::treeutil::is_in_main_document(settings)) {
        for (item const& i : collect_items(parent)) get_item_listener(i)->child_inserted(child);
        return;
    }
    // The settings element left the document: a new one takes its place
    // once the document holds entry/scheduler again.
    if (!settings) return;
    trevo::document doc = settings->get_document();
    trevo::node root = trevo::treeutil::find_child_element(doc.as_node(), "entry");
    trevo::node fresh = trevo::treeutil::find_child_element(root, "scheduler");
    if (!root || !fresh) return;
    kerrow::logger_ptr logger = engine_logger();
    if (logger->should_log(40)) logger->stream(40) << "Reinitializing, new scheduler settings detected.\n";
    reset(fresh);
}

void sequencer_impl::fire_child_removed(trevo::node const& parent, trevo::node const& child) {
    for (item const& i : collect_items(parent)) get_item_listener(i)->child_removed(child);
}

void sequencer_impl::fire_child_moved(trevo::node const& new_parent, trevo::node const& child,
                                      trevo::node const& old_parent, std::string const& old_entry_name) {
    for (item const& i : collect_items(new_parent))
        get_item_listener(i)->child_moved(new_parent, child, old_parent, old_entry_name);
}

void sequencer_impl::fire_child_moved_away(trevo::node const& new_parent, trevo::node const& child,
                                           trevo::node const& old_parent, std::string const& old_entry_name) {
    for (item const& i : collect_items(old_parent))
        get_item_listener(i)->child_moved_away(new_parent, child, old_parent, old_entry_name);
}

void sequencer_impl::fire_attribute_changed(trevo::node const& element, std::string const& name,
                                            std::string const& old_value, std::string const& new_value) {
    for (item const& i : collect_items(element)) get_item_listener(i)->attribute_changed(name, old_value, new_value);
    trevo::node parent(element->parent());
    if (!parent) return;
    for (item const& i : collect_items(parent))
        get_item_listener(i)->child_attribute_changed(element, name, old_value, new_value);
}

void sequencer_impl::deactivate_removed_element(trevo::node const& element) {
    for (item const& i : collect_items(element)) get_item_listener(i)->element_removed();
}

// -- live handler changes ----------------------------------------------------

void sequencer_impl::ensure_no_handler(trevo::node const& parent, trevo::node const& child) {
    trevo::node settings = element();
    if (!parent || !settings || parent.get() != settings.get() || !is_handler_entry(child)) return;
    std::string const instance = child->get_attribute("name");
    kerrow::logger_ptr logger = engine_logger();
    if (logger->should_log(40))
        logger->stream(40) << "Handler " << instance << " at " << trevo::treeutil::path(settings)
                           << " was deactivated.\n";
    post_task("disable_handler", [instance](sequencer_impl& e) { e.disable_handler(instance); });
}

void sequencer_impl::disable_handler(std::string const& instance) {
    auto it = actor_cache_.find(instance);
    if (it == actor_cache_.end()) return;
    actor a = it->second;
    // Deactivating may change the cache: erase by name afterwards.
    a.impl().deactivate();
    actor_cache_.erase(instance);
}

void sequencer_impl::enable_handler(trevo::node const& entry) {
    std::string instance = entry->get_attribute("instance");
    if (instance.empty()) instance = entry->get_attribute("name");
    if (!find_actor(entry->get_attribute("type"), instance)) return;
    kerrow::logger_ptr logger = engine_logger();
    if (logger->should_log(40))
        logger->stream(40) << "Handler " << instance << " at " << trevo::treeutil::path(entry) << " was enabled.\n";
}

} // namespace tollary::schedule
