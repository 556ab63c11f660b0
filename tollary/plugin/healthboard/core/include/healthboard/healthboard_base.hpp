#pragma once

// The common part of the playlist status monitors: it watches one
// playlist's `elements` and every group below it, sorts each added,
// removed or changed node as a group, a reference entry or an entry (by
// the subclass's predicates) and hands every entry event to the subclass
// as a task of the engine's main serializer. Groups are followed at once,
// inside the tree notification. The two cursors go to the subclass
// directly, from the engine's item listener.

#include <map>
#include <memory>
#include <string>
#include <utility>

#include <boost/noncopyable.hpp>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::healthboard {

class node_listener;
class child_node_listener;

class healthboard_base : public kerrow::body,
                         boost::noncopyable,
                         public std::enable_shared_from_this<healthboard_base> {
public:
    healthboard_base(kerrow::weak_task_serializer serializer, kerrow::logger_ptr logger);
    ~healthboard_base() override;

    // Starts watching the playlist at `playlist_path` (from `i`'s element);
    // `i` is the playlist sub-item that owns this monitor. Once per monitor.
    void activate(schedule::item i, std::string const& playlist_path);
    void start_monitoring(schedule::item i, std::string const& playlist_path) { activate(std::move(i), playlist_path); }

    std::string const& playlist_path() const noexcept { return playlist_path_; }
    trevo::node const& playlist_node() const noexcept { return playlist_; }
    trevo::node const& elements_node() const noexcept { return elements_; }
    trevo::node const& last_taken_node() const noexcept { return last_taken_; }
    trevo::node const& last_read_node() const noexcept { return last_read_; }
    schedule::item const& monitor_item() const noexcept { return monitor_item_; }
    kerrow::logger_ptr const& logger() const noexcept { return logger_; }

    // Called by the listeners (engine internals of this plug-in).
    void node_added(trevo::node const& n);
    void node_removed(trevo::node const& n);
    void node_attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                                std::string const& new_value);
    virtual void on_cursor_changed(std::string const& cursor, std::string const& text) = 0;

protected:
    void log(int level, std::string const& text) const;

    virtual void on_activated() {}
    virtual void on_ref_added(trevo::node n) = 0;
    virtual void on_ref_removed(trevo::node n) = 0;
    virtual void on_ref_attr_changed(trevo::node n, std::string const& name, std::string const& old_value,
                                     std::string const& new_value) = 0;
    virtual void on_element_added(trevo::node n) = 0;
    virtual void on_element_removed(trevo::node n) = 0;
    virtual void on_element_attr_changed(trevo::node n, std::string const& name, std::string const& old_value,
                                         std::string const& new_value) = 0;
    virtual bool is_ref(trevo::node const& n) const = 0;
    virtual bool is_element(trevo::node const& n) const = 0;
    virtual bool is_group(trevo::node const& n) const = 0;

private:
    struct watched {
        std::shared_ptr<node_listener> own;
        std::shared_ptr<child_node_listener> children;
    };

    void watch_node(trevo::node const& n);
    void unwatch_node(trevo::node const& n);
    void make_cursor(std::string const& name);
    // Runs `call` on the serializer while this monitor and its item live.
    template <class Call>
    void post_task(Call call, char const* name);

    std::string playlist_path_;
    // Keyed by node identity; the handle keeps the node for the removal.
    std::map<trevo::node, watched> watched_;
    kerrow::weak_task_serializer serializer_;
    kerrow::logger_ptr logger_;
    trevo::node playlist_, elements_, last_taken_, last_read_;
    schedule::item monitor_item_;
};

} // namespace tollary::plugin::healthboard
