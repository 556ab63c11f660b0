#include "healthboard/healthboard_base.hpp"

#include <utility>
#include <vector>

#include "sequencer/active_item.hpp"
#include "trevo/listener.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::healthboard {

namespace tu = trevo::treeutil;

class node_listener : public trevo::read_only_listener {
public:
    explicit node_listener(healthboard_base* monitor) : monitor_(monitor) {}
    void child_inserted(trevo::node const&, trevo::node const& child) override { monitor_->node_added(child); }
    void child_removed(trevo::node const&, trevo::node const& child, trevo::node const&) override {
        monitor_->node_removed(child);
    }
    // A replacement in place is not an event of its own.
    void child_replaced(trevo::node const&, trevo::node const&, trevo::node const&, trevo::node const&) override {}
    void child_moved(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                     std::string const&, trevo::node const&) override {
        if (new_parent != old_parent) monitor_->node_added(child);
    }
    void child_moved_away(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                          std::string const&, trevo::node const&) override {
        if (new_parent != old_parent) monitor_->node_removed(child);
    }

private:
    healthboard_base* monitor_;
};

class child_node_listener : public trevo::read_only_listener {
public:
    explicit child_node_listener(healthboard_base* monitor) : monitor_(monitor) {}
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override {
        monitor_->node_attribute_changed(n, name, old_value, new_value);
    }

private:
    healthboard_base* monitor_;
};

namespace {

// The actor data of a cursor's item: hears the cursor element's text.
class cursor_listener : public kerrow::body, public schedule::active_item {
public:
    cursor_listener(schedule::item own, healthboard_base* monitor, std::string name)
        : own_(std::move(own)), monitor_(monitor), name_(std::move(name)) {}
    void child_inserted(schedule::item, trevo::node child) override {
        if (child && child->type() == trevo::node_types::text_node) monitor_->on_cursor_changed(name_, child->value());
    }
    void child_text_changed(schedule::item, trevo::node, std::string const&, std::string const& new_text) override {
        monitor_->on_cursor_changed(name_, new_text);
    }
    void attribute_changed(schedule::item, trevo::node, std::string const&, std::string const&,
                           std::string const&) override {}
    void child_attribute_changed(schedule::item, trevo::node, std::string const&, std::string const&,
                                 std::string const&) override {}
    void child_removed(schedule::item, trevo::node) override {}

private:
    // The pair keeps itself until the item is deactivated, which releases
    // this data.
    schedule::item own_;
    healthboard_base* monitor_;
    std::string name_;
};

std::vector<trevo::node> children_of(trevo::node const& n) {
    std::vector<trevo::node> out;
    if (!n) return out;
    for (trevo::node c(n->first_child()); c; c = trevo::node(c->next_sibling())) out.push_back(c);
    return out;
}

} // namespace

healthboard_base::healthboard_base(kerrow::weak_task_serializer serializer, kerrow::logger_ptr logger)
    : serializer_(std::move(serializer)), logger_(std::move(logger)) {}

healthboard_base::~healthboard_base() {
    // Ends the cursor items, whose listeners point here.
    monitor_item_.deactivate();
    for (auto& [n, w] : watched_) {
        n->remove_listener(w.own.get());
        n->remove_child_listener(w.children.get());
    }
}

void healthboard_base::log(int level, std::string const& text) const {
    if (logger_ && logger_->should_log(level)) logger_->write(level, text);
}

void healthboard_base::activate(schedule::item i, std::string const& playlist_path) {
    monitor_item_.deactivate();
    playlist_path_ = playlist_path;
    playlist_ = tu::get_entry(i.element(), playlist_path);
    elements_ = playlist_ ? trevo::node(playlist_->child("elements")) : trevo::node();
    monitor_item_ = schedule::item(i, playlist_);
    if (playlist_) watch_node(playlist_);
    if (elements_) watch_node(elements_);
    for (auto const& c : children_of(elements_)) node_added(c);
    make_cursor("last_taken");
    make_cursor("last_read");
    on_activated();
}

void healthboard_base::make_cursor(std::string const& name) {
    if (!playlist_) return;
    trevo::node cursor = tu::acquire_entry(playlist_, "cursors/globals/" + name);
    (name == "last_taken" ? last_taken_ : last_read_) = cursor;
    schedule::item sub = monitor_item_.subitem(cursor);
    sub.set_actor_data(std::make_shared<cursor_listener>(sub, this, name));
}

void healthboard_base::watch_node(trevo::node const& n) {
    if (watched_.count(n)) return;
    watched w{std::make_shared<node_listener>(this), std::make_shared<child_node_listener>(this)};
    n->add_listener(w.own.get());
    n->add_child_listener(w.children.get());
    watched_.emplace(n, std::move(w));
}

void healthboard_base::unwatch_node(trevo::node const& n) {
    auto it = watched_.find(n);
    if (it == watched_.end()) return;
    n->remove_listener(it->second.own.get());
    n->remove_child_listener(it->second.children.get());
    watched_.erase(it);
}

template <class Call>
void healthboard_base::post_task(Call call, char const* name) {
    auto serializer = serializer_.lock();
    if (!serializer) return;
    std::weak_ptr<healthboard_base> self = shared_from_this();
    serializer->add_task(
        [self, call = std::move(call)]() {
            auto monitor = self.lock();
            if (monitor && monitor->monitor_item_.is_active()) call(*monitor);
        },
        name);
}

void healthboard_base::node_added(trevo::node const& n) {
    if (!n || n->type() != trevo::node_types::element_node) return;
    if (is_group(n)) {
        watch_node(n);
        for (auto const& c : children_of(n)) node_added(c);
    } else if (is_ref(n)) {
        post_task([n](healthboard_base& m) { m.on_ref_added(n); }, "healthboard_base__on_ref_added");
    } else if (is_element(n)) {
        post_task([n](healthboard_base& m) { m.on_element_added(n); }, "healthboard_base__on_element_added");
    }
}

void healthboard_base::node_removed(trevo::node const& n) {
    if (!n || n->type() != trevo::node_types::element_node) return;
    if (is_group(n)) {
        unwatch_node(n);
        for (auto const& c : children_of(n)) node_removed(c);
    } else if (is_ref(n)) {
        post_task([n](healthboard_base& m) { m.on_ref_removed(n); }, "healthboard_base__on_ref_removed");
    } else if (is_element(n)) {
        post_task([n](healthboard_base& m) { m.on_element_removed(n); }, "healthboard_base__on_element_removed");
    }
}

void healthboard_base::node_attribute_changed(trevo::node const& n, std::string const& name,
                                              std::string const& old_value, std::string const& new_value) {
    if (!n) return;
    if (is_ref(n)) {
        post_task([n, name, old_value, new_value](
                      healthboard_base& m) { m.on_ref_attr_changed(n, name, old_value, new_value); },
                  "healthboard_base__on_ref_attr_changed");
    } else if (is_element(n)) {
        post_task([n, name, old_value, new_value](
                      healthboard_base& m) { m.on_element_attr_changed(n, name, old_value, new_value); },
                  "healthboard_base__on_element_attr_changed");
    }
}

} // namespace tollary::plugin::healthboard
