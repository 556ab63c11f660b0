/*
 * Passes tree changes on to four callbacks. monitor_node registers this object as a listener on a
 * node and records the node in monitored_, keyed by its count block; stop_monitoring undoes both.
 * The listener methods then translate events, treating a move as an insertion or a removal
 * depending on the parents involved.
 */
#include "trevo/trevo_monitor.hpp"

#include <utility>

namespace tollary::trevo {

// Each callback may be empty: it is tested before every call, and its events are then dropped.
trevo_monitor::trevo_monitor(attribute_callback on_attribute, node_callback on_inserted, node_callback on_removed,
                             text_callback on_text)
    : on_attribute_(std::move(on_attribute)), on_inserted_(std::move(on_inserted)),
      on_removed_(std::move(on_removed)), on_text_(std::move(on_text)) {}

trevo_monitor::trevo_monitor(trevo_monitor const& other)
    : read_only_listener(other), on_attribute_(other.on_attribute_), on_inserted_(other.on_inserted_),
      on_removed_(other.on_removed_), on_text_(other.on_text_), monitored_(other.monitored_) {}

trevo_monitor& trevo_monitor::operator=(trevo_monitor const& other) {
    if (this != &other) {
        // Registrations belong to this monitor's own map; drop them before
        // the map is replaced, or the nodes would keep calling it.
        for (auto& [identity, n] : monitored_) n->remove_listener(this);
        on_attribute_ = other.on_attribute_;
        on_inserted_ = other.on_inserted_;
        on_removed_ = other.on_removed_;
        on_text_ = other.on_text_;
        monitored_ = other.monitored_;
    }
    return *this;
}

trevo_monitor::~trevo_monitor() {
    for (auto& [identity, n] : monitored_) n->remove_listener(this);
}

void trevo_monitor::monitor_node(node& n) {
    // emplace leaves an existing entry alone, so monitoring a node twice registers once. n must
    // not be null.
    auto [it, added] = monitored_.emplace(n->get_count_block(), n);
    if (added) n->add_listener(this);
}

void trevo_monitor::stop_monitoring(node const& n) {
    if (!n) return;
    auto it = monitored_.find(n->get_count_block());
    if (it == monitored_.end()) return;
    // The handle is moved out first because remove_listener is called through it after the entry
    // is gone. n is not read past the lookup, so it may refer to the map's own handle.
    node const held = std::move(it->second);
    monitored_.erase(it);
    held->remove_listener(this);
}

void trevo_monitor::attribute_changed(node const& n, std::string const& name, std::string const& old_value,
                                      std::string const& new_value) {
    if (on_attribute_) on_attribute_(n, name, old_value, new_value);
}

void trevo_monitor::child_inserted(node const&, node const& child) {
    if (on_inserted_) on_inserted_(child);
}

void trevo_monitor::child_removed(node const&, node const& child, node const&) {
    // Done before the callback, so that a callback which monitors the child again is not undone.
    // Descendants of the child keep their own entries.
    stop_monitoring(child);
    if (on_removed_) on_removed_(child);
}

void trevo_monitor::child_moved(node const& new_parent, node const& child, node const& old_parent,
                                std::string const&, node const&) {
    // Only a move from an unmonitored parent into a monitored one counts as an insertion; between
    // two monitored parents on_inserted_ is not called.
    if (is_monitoring(new_parent) && !is_monitoring(old_parent) && on_inserted_) on_inserted_(child);
}

void trevo_monitor::child_moved_away(node const&, node const& child, node const& old_parent, std::string const&,
                                     node const& old_previous_sibling) {
    // Handled as a removal from the old parent, which also ends monitoring of the child.
    child_removed(old_parent, child, old_previous_sibling);
}

void trevo_monitor::text_changed(node const& text, std::string const& old_text, std::string const& new_text) {
    if (on_text_) on_text_(text, old_text, new_text);
}

} // namespace tollary::trevo
