/*
 * Brings changes of the watched tree nodes to the monitor's manager. The proxies are registered on
 * a node and hear its changes and those of its children; they do not act at once but queue a task
 * that calls their target. The listeners are such targets, or the actor data of items, and add
 * their relative path before calling the manager. A queued task holds its proxy weakly, so it does
 * nothing once the proxy has ended. The listeners hold the monitor by a plain pointer, so the
 * monitor must outlive them.
 */
#include "rundown_observer/node_listeners.hpp"

#include <sstream>
#include <utility>

#include "kerrow/log/logger.hpp"
#include "rundown_observer/pl_mon.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::rundown_observer {

namespace tu = trevo::treeutil;

namespace {
// The logging context's logger when it writes level 95, else null.
kerrow::logger_ptr trace_logger() {
    // Callers build their text only when this gives a logger, so item dumps and paths cost nothing
    // while level 95 is off.
    auto logger = kerrow::get_logger_context();
    return logger && logger->should_log(95) ? logger : nullptr;
}

// The null case is a normal one: the listeners behind the node proxies are created with an empty
// item.
std::string item_dump(schedule::item const& i) {
    if (!i) return "(null item)";
    std::ostringstream out;
    schedule::write_item_stack(out, i);
    return out.str();
}

std::string element_path(schedule::item const& i) {
    auto e = i ? i.element() : trevo::node();
    return e ? tu::path(e) : std::string();
}
} // namespace

node_listener::node_listener(pl_mon* monitor, std::string relative_path, schedule::item i)
    : item_(std::move(i)), monitor_(monitor), relative_path_(std::move(relative_path)) {
    // The text is made from the members, as the parameters have been moved from by now.
    if (auto logger = trace_logger())
        logger->write(95, "Creating node listener on " + relative_path_ + "\n" +
                              "-------------------- Item context: -------------------- \n" + item_dump(item_) +
                              "\nBound element:\n" + element_path(item_) + "\n");
}

node_listener::~node_listener() {
    if (auto logger = trace_logger())
        logger->write(95, "Destruction of nodelistener on " + relative_path_ + "\nBound element:\n" +
                              element_path(item_) + "\n");
}

// The manager announces this only when the element is the playlist itself; for "elements" or a
// group it just logs the change.
void node_listener::attribute_changed(schedule::item, trevo::node element, std::string const& name,
                                      std::string const& old_value, std::string const& new_value) {
    monitor_->manager().playlist_node_attribute_changed(relative_path_, element, name, old_value, new_value);
}

void node_listener::child_attribute_changed(schedule::item, trevo::node child, std::string const& name,
                                            std::string const& old_value, std::string const& new_value) {
    monitor_->manager().child_attribute_changed(relative_path_, child, name, old_value, new_value);
}

// The two flags mean that this is not the initial walk, so the playlist's updated stamp is
// touched, and that the entry is to be announced if it is monitored.
void node_listener::child_inserted(schedule::item, trevo::node child) {
    monitor_->manager().process_child(relative_path_, child, false, true);
}

void node_listener::child_removed(schedule::item, trevo::node child) {
    monitor_->manager().child_removed(relative_path_, child);
}

// Only a move within one parent counts as a move. For an entry that goes from group "g" to
// "elements", the listener of "elements" reports an insertion here and the one of "g" reports a
// removal in child_moved_away.
void node_listener::child_moved(schedule::item i, trevo::node new_parent, trevo::node child, trevo::node old_parent,
                                std::string const&) {
    if (new_parent.get() == old_parent.get())
        monitor_->manager().child_moved(relative_path_, child);
    else
        child_inserted(std::move(i), child);
}

// Nothing is done when the parent stays the same, as child_moved has that case; handling it here
// too would remove an entry that is still in place.
void node_listener::child_moved_away(schedule::item i, trevo::node new_parent, trevo::node child,
                                     trevo::node old_parent, std::string const&) {
    if (new_parent.get() != old_parent.get()) child_removed(std::move(i), child);
}

// Always sent, unlike the meta children present at the start, for which the setting
// send_add_during_init decides.
void meta_node_listener::child_inserted(schedule::item, trevo::node child) {
    monitor_->manager().meta_child_inserted(relative_path_, child, true);
}

void meta_node_listener::child_removed(schedule::item, trevo::node child) {
    monitor_->manager().meta_child_removed(relative_path_, child);
}

// The path passed is that of the text's own element, and the manager takes off its last part
// before adding the element's name. For the listener at "meta/title" that gives "meta" and then
// "meta/title" again, not "meta/title/title".
void meta_node_listener::child_text_changed(schedule::item, trevo::node child, std::string const& old_text,
                                            std::string const& new_text) {
    monitor_->manager().meta_child_text_changed(relative_path_, child, old_text, new_text);
}

void environment_node_listener::child_inserted(schedule::item, trevo::node child) {
    monitor_->manager().environment_child_inserted(relative_path_, child);
}

void environment_node_listener::child_removed(schedule::item, trevo::node child) {
    monitor_->manager().environment_child_removed(relative_path_, child);
}

// Besides the event, a changed text of an element named alternative_concept makes the manager
// update the resources of every entry.
void environment_node_listener::child_text_changed(schedule::item, trevo::node child, std::string const& old_text,
                                                   std::string const& new_text) {
    monitor_->manager().environment_text_changed(relative_path_, child, old_text, new_text);
}

ai_read_only_child_listener_proxy::ai_read_only_child_listener_proxy(
    std::shared_ptr<schedule::active_item> target, std::shared_ptr<kerrow::task_serializer> serializer)
    : target_(std::move(target)), serializer_(std::move(serializer)) {}

void ai_read_only_child_listener_proxy::attribute_changed(trevo::node const& n, std::string const& name,
                                                          std::string const& old_value,
                                                          std::string const& new_value) {
    // The task must not keep the proxy alive, hence the weak pointer. Taking it needs a proxy that
    // is owned by a shared_ptr.
    std::weak_ptr<ai_read_only_child_listener_proxy> weak = shared_from_this();
    // The strings are captured as copies, because the references passed in need not last until the
    // task runs.
    serializer_->add_task(
        [weak, n, name, old_value, new_value] {
            if (auto self = weak.lock()) self->target_->child_attribute_changed(schedule::item(), n, name, old_value, new_value);
        },
        "ai_read_only_child_listener_proxy::attribute_changed");
}

void ai_read_only_child_listener_proxy::text_changed(trevo::node const& text, std::string const& old_text,
                                                     std::string const& new_text) {
    std::weak_ptr<ai_read_only_child_listener_proxy> weak = shared_from_this();
    serializer_->add_task(
        [weak, text, old_text, new_text] {
            if (auto self = weak.lock()) self->target_->child_text_changed(schedule::item(), text, old_text, new_text);
        },
        "ai_read_only_child_listener_proxy::text_changed");
}

// The child proxy is built from the members, not from the parameters already moved from, so
// target_ and serializer_ must be declared before child_proxy_.
ai_read_only_listener_proxy::ai_read_only_listener_proxy(trevo::node n, std::shared_ptr<schedule::active_item> target,
                                                         std::shared_ptr<kerrow::task_serializer> serializer)
    : node_(std::move(n)), target_(std::move(target)), serializer_(std::move(serializer)),
      child_proxy_(std::make_shared<ai_read_only_child_listener_proxy>(target_, serializer_)) {
    // The node is given plain pointers, so both registrations must be taken back before the
    // proxies go.
    node_->add_listener(this);
    node_->add_child_listener(child_proxy_.get());
}

// The child proxy is still alive here, since members are destroyed after this body. Tasks still
// queued find their weak pointer expired and do nothing.
ai_read_only_listener_proxy::~ai_read_only_listener_proxy() {
    node_->remove_child_listener(child_proxy_.get());
    node_->remove_listener(this);
}

// Queues `call` for the target. It is copied into the task and runs later, so it must capture by
// value; the lambdas passed below do.
template <class Call>
void ai_read_only_listener_proxy::post(char const* name, Call call) {
    std::weak_ptr<ai_read_only_listener_proxy> weak = shared_from_this();
    serializer_->add_task(
        [weak, call] {
            // The locked pointer keeps the proxy, and with it the target, alive until the call
            // returns.
            if (auto self = weak.lock()) call(*self->target_);
        },
        name);
}

void ai_read_only_listener_proxy::child_inserted(trevo::node const&, trevo::node const& child) {
    post("ai_read_only_listener_proxy::child_inserted",
         [child](schedule::active_item& t) { t.child_inserted(schedule::item(), child); });
}

void ai_read_only_listener_proxy::child_removed(trevo::node const&, trevo::node const& child, trevo::node const&) {
    post("ai_read_only_listener_proxy::child_removed",
         [child](schedule::active_item& t) { t.child_removed(schedule::item(), child); });
}

// Both parents are passed on, since node_listener compares them to tell a reordering from a change
// of parent.
void ai_read_only_listener_proxy::child_moved(trevo::node const& new_parent, trevo::node const& child,
                                              trevo::node const& old_parent, std::string const& old_entry_name,
                                              trevo::node const&) {
    post("ai_read_only_listener_proxy::child_moved", [new_parent, child, old_parent, old_entry_name](auto& t) {
        t.child_moved(schedule::item(), new_parent, child, old_parent, old_entry_name);
    });
}

void ai_read_only_listener_proxy::child_moved_away(trevo::node const& new_parent, trevo::node const& child,
                                                   trevo::node const& old_parent, std::string const& old_entry_name,
                                                   trevo::node const&) {
    post("ai_read_only_listener_proxy::child_moved_away", [new_parent, child, old_parent, old_entry_name](auto& t) {
        t.child_moved_away(schedule::item(), new_parent, child, old_parent, old_entry_name);
    });
}

// These are the node's own attributes. Those of its children arrive through the child proxy and
// reach the target as child_attribute_changed.
void ai_read_only_listener_proxy::attribute_changed(trevo::node const& n, std::string const& name,
                                                    std::string const& old_value, std::string const& new_value) {
    post("ai_read_only_listener_proxy::attribute_changed", [n, name, old_value, new_value](auto& t) {
        t.attribute_changed(schedule::item(), n, name, old_value, new_value);
    });
}

// The path is not filtered here. The manager ignores one that leads to nothing from the playlist,
// marks an entry directly below "elements" itself, and for another element marks the entries that
// refer to it.
void element_changed_listener::element_modified(std::string const& path) {
    monitor_->manager().element_created_or_modified(path);
}

} // namespace tollary::plugin::rundown_observer
