#pragma once

#include <functional>
#include <map>
#include <string>

#include "kerrow/core/counted_body.hpp"
#include "trevo/listener.hpp"
#include "trevo/node.hpp"

namespace tollary::trevo {

// A read-only listener registered on chosen nodes (their own listeners, not
// their child listeners) that turns their changes into four plain
// callbacks; any callback may be empty. The monitor keeps every monitored
// node alive until it stops monitoring it.
//
// Text changes are delivered to a parent's child listeners, so the text
// callback runs only when the owner also registers the monitor as a child
// or document listener.
class trevo_monitor : public read_only_listener {
public:
    using attribute_callback = std::function<void(node const&, std::string const& name, std::string const& old_value,
                                                  std::string const& new_value)>;
    using node_callback = std::function<void(node const&)>;
    using text_callback = std::function<void(node const&, std::string old_text, std::string new_text)>;

    trevo_monitor() = default;
    trevo_monitor(attribute_callback on_attribute, node_callback on_inserted, node_callback on_removed,
                  text_callback on_text);
    // Copies share the callbacks and the monitored nodes but are not
    // registered on them.
    trevo_monitor(trevo_monitor const& other);
    trevo_monitor& operator=(trevo_monitor const& other);
    ~trevo_monitor() override;

    // Registers the monitor on the node unless it already watches it.
    void monitor_node(node& n);
    // Unregisters it from the node; nothing when the node is not watched.
    void stop_monitoring(node const& n);

    bool is_monitoring(node const& n) const { return n && monitored_.count(n->get_count_block()) != 0; }

private:
    void child_inserted(node const& parent, node const& child) override;
    void child_removed(node const& parent, node const& child, node const& sibling) override;
    void child_moved(node const& new_parent, node const& child, node const& old_parent,
                     std::string const& old_entry_name, node const& old_previous_sibling) override;
    void child_moved_away(node const& new_parent, node const& child, node const& old_parent,
                          std::string const& old_entry_name, node const& old_previous_sibling) override;
    void attribute_changed(node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;
    void text_changed(node const& text, std::string const& old_text, std::string const& new_text) override;

    attribute_callback on_attribute_;
    node_callback on_inserted_;
    node_callback on_removed_;
    text_callback on_text_;
    // Keyed by node identity (its count block).
    std::map<kerrow::count_block const*, node> monitored_;
};

} // namespace tollary::trevo
