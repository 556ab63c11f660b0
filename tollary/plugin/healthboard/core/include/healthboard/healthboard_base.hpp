#pragma once

// The common part of the playlist status monitors: it watches one
// playlist's `elements` and every group below it, sorts each added,
// removed or changed node as a group, a reference entry or an entry (by
// the subclass's predicates) and hands every entry event to the subclass
// as a task of the engine's main serializer. Groups are followed at once,
// inside the tree notification. The two cursors go to the subclass
// directly, from the engine's item listener. The first walk of the
// playlist, which hands every entry there on as added, goes in pieces on
// the engine's loop (activation_pieces).

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/noncopyable.hpp>

#include "healthboard/node_set.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::healthboard {

class node_listener;
class child_node_listener;

// The sizes of the first walk's pieces (a step: a node of the playlist's
// entries and groups).
extern kerrow::piece_sizes activation_pieces;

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
    // A child moved among the children of the same parent.
    void node_reordered(trevo::node const& parent);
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

    // A group the first walk has entered (elements at the bottom), and the
    // child it takes next there.
    struct walk_level {
        trevo::node parent, next;
    };

    void watch_node(trevo::node const& n);
    void unwatch_node(trevo::node const& n);
    void start_walk();
    // One piece of the first walk; true once it is over.
    bool walk_piece(kerrow::piece& p);
    // One node of it; false once it is over.
    bool walk_step();
    void end_walk();
    bool walking() const noexcept { return !walk_.empty(); }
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
    // While the first walk goes on: where it is, and the entries and groups
    // handed on as added so far, by it or by the listeners (each is handed
    // on once; the listeners pass over what it has yet to reach, whose
    // state it hands on when it gets there). Bounded by the playlist's
    // entries; empty once the walk is over.
    std::vector<walk_level> walk_;
    node_set handed_;
    // Places where the walk lost its child (taken out or moved meanwhile)
    // and looked again from the first; after a few the rest goes at once.
    int walk_restarts_ = 0;
};

} // namespace tollary::plugin::healthboard
