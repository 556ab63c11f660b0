#pragma once

// The monitor of one active playlist: `pl_mon` is the owning handle the
// actor's controller keeps, `pl_mon_manager_impl` does the work.

#include <memory>
#include <stdexcept>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "cuecard/progress_set_provider.hpp"
#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "rundown_ear/multicasters.hpp"
#include "sequencer/item.hpp"
#include "sequencer/node_filter.hpp"
#include "trevo/document.hpp"
#include "trevo/listener.hpp"
#include "trevo/node.hpp"
#include "trevo/path_prefix_mapper.hpp"
#include "rundown_observer/elements_in_pieces.hpp"
#include "rundown_observer/legacy_events.hpp"
#include "rundown_observer/node_listeners.hpp"
#include "rundown_observer/refgraph_waits.hpp"
#include "rundown_observer/running_operations.hpp"

namespace tollary::plugin::rundown_observer {

// A playlist the monitor cannot work with (no `elements`).
class monitor_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class pl_mon;

class pl_mon_manager_impl : public kerrow::body, public trevo::read_write_listener, boost::noncopyable {
public:
    pl_mon_manager_impl(pl_mon* owner, trevo::document document, schedule::item creating_item,
                        std::shared_ptr<kerrow::logger_base> logger,
                        std::shared_ptr<cuecard::progress_set_provider> resources, bool monitor_operations);
    ~pl_mon_manager_impl() override;

    // monitor_error for a playlist without `elements`; nothing is announced then.
    void start(schedule::item item, std::string const& profile);
    void stop();
    void playlist_node_removed();
    void clear_running_state();

    // As child listener of the profile's next_flag.
    void child_inserted(trevo::node const& parent, trevo::node const& child) override;
    void text_changed(trevo::node const& text, std::string const& old_text, std::string const& new_text) override;

    legacy_event_multicaster& legacy_events() const noexcept { return *legacy_events_; }

    // The child filter: groups only with trigger_groups, then `filter`.
    bool is_monitored(trevo::node const& n);

    void add_playlist_event_listener(std::shared_ptr<rundown_ear::playlist_event_listener> listener);
    schedule::item event_item();
    schedule::item make_event_item(schedule::item i);

    // Event operations: tree changes of the playlist turned into events.
    void process_child(std::string const& relative_path, trevo::node const& n, bool initial, bool send);
    void child_inserted(std::string const& relative_path, trevo::node const& n, bool initial, bool send);
    void child_removed(std::string const& relative_path, trevo::node const& n);
    void readd_child(std::string const& relative_path, trevo::node const& n);
    void child_moved(std::string const& relative_path, trevo::node const& n);
    void meta_child_inserted(std::string const& relative_path, trevo::node const& n, bool send);
    void meta_child_removed(std::string const& relative_path, trevo::node const& n);
    void meta_child_text_changed(std::string const& relative_path, trevo::node const& text, std::string const& old_text,
                                 std::string const& new_text);
    void environment_child_inserted(std::string const& relative_path, trevo::node const& n);
    void environment_child_removed(std::string const& relative_path, trevo::node const& n);
    void environment_text_changed(std::string const& relative_path, trevo::node const& text,
                                  std::string const& old_text, std::string const& new_text);
    std::string environment_name(std::string const& relative_path, trevo::node const& n) const;
    void playlist_node_attribute_changed(std::string const& relative_path, trevo::node const& n,
                                         std::string const& name, std::string const& old_value,
                                         std::string const& new_value);
    void child_attribute_changed(std::string const& relative_path, trevo::node const& n, std::string const& name,
                                 std::string const& old_value, std::string const& new_value);
    void element_created_or_modified(std::string const& id);
    void update_entry_resources(trevo::node const& n, std::function<void()> callback);
    void update_all_entries();
    void mark_modified(trevo::node const& n, bool send);
    // The entry in the playlist whose reference `listener` is, if it refers
    // to `id`; else null.
    trevo::node referencing_entry(std::shared_ptr<trevo::path_listener_base> const& listener,
                                  std::string const& id) const;
    // The "ref" element's reference is to `id` now.
    static bool refers_to(trevo::node const& ref, std::string const& id);
    void release_entry_state(trevo::node const& n);
    // While the activation, or the insertion of a group (`relative_path`
    // is the group's or below it), goes on in pieces: an entry its walk
    // has not reached yet, whose changes it meets when it gets there (the
    // listeners pass them over).
    bool ahead_of_walk(std::string const& relative_path, trevo::node const& n) const;

    std::string const& monitor_type() const noexcept { return monitor_type_; }
    bool send_add_during_init() const noexcept { return send_add_during_init_; }
    bool trigger_groups() const noexcept { return trigger_groups_; }

private:
    void read_settings(schedule::item const& item, std::string const& profile);
    void set_monitor_type_filter(std::string const& type);
    bool monitors_playlist_node();
    void log(int level, std::string const& text) const;
    void log_event(std::string const& name, std::string const& path, trevo::node const& n) const;
    void log_no_event() const;
    void touch_updated();
    // The entries in pieces (elements_in_pieces.hpp), then the rest of
    // start(): `current` the profile's current part.
    void listen_to_elements(std::string const& current);
    bool activation_piece(std::function<bool()> const& time_up);
    void visit_at_activation(std::string const& relative_path, trevo::node const& n);
    void finish_start(std::string const& current);
    // A group's entries handled in pieces (elements_in_pieces.hpp): `visit`
    // on each child of `group` then, `done` after the last; a group
    // `visit` meets joins through join_walk.
    struct group_walk;
    enum class walk_kind { insertion, removal, move, update };
    using group_visit = std::function<void(group_walk& w, std::string const& path, trevo::node const& n)>;
    void walk_group(trevo::node const& group, std::string const& path, walk_kind kind, group_visit visit,
                    std::function<void()> done, std::vector<std::shared_ptr<group_walk>> cut = {});
    // What a walk of `kind` is, for the log line of its failure.
    static char const* what_of(walk_kind kind);
    bool walk_piece(group_walk& w, std::function<bool()> const& time_up);
    void end_walk(group_walk const& w);
    // A removal walked to its end: ended once the removals of the groups
    // that left it meanwhile are over (removals_below).
    void end_removal(group_walk& w);
    bool removals_below(group_walk const& w) const;
    // From a visit of a walk: `group`'s children join it, `left` after them.
    bool join_walk(trevo::node const& group, std::string const& path, std::function<void()> left);
    // The pending walks of `kind` over `group` or a group below it.
    std::vector<std::shared_ptr<group_walk>> walks_of(trevo::node const& group, walk_kind kind) const;
    void announce_removed(std::string const& relative_path, trevo::node const& n);
    void announce_moved(trevo::node const& n);
    void listen_to_meta();
    void listen_to_environment();
    std::shared_ptr<ai_read_only_listener_proxy> make_node_proxy(trevo::node const& n,
                                                                 std::string const& relative_path);
    std::string entry_path(std::string const& relative_path, trevo::node const& n) const;

    pl_mon* owner_;
    trevo::document document_;
    trevo::node playlist_;
    trevo::node elements_;
    trevo::node meta_;
    trevo::node environment_;
    trevo::node next_flag_;
    schedule::item item_;
    schedule::item creating_item_;
    schedule::item meta_item_;
    schedule::item environment_item_;
    std::string playlist_text_;
    std::string monitor_type_;
    std::string logic_;
    std::string profile_;
    bool send_add_during_init_ = false;
    bool trigger_groups_ = false;
    schedule::node_filter filter_;
    bool has_filter_ = false;
    std::shared_ptr<ai_read_only_listener_proxy> elements_proxy_;
    std::map<trevo::node_impl const*, std::shared_ptr<ai_read_only_listener_proxy>> group_proxies_;
    std::shared_ptr<ai_read_only_listener_proxy> playlist_proxy_;
    std::shared_ptr<element_changed_listener> element_watch_;
    std::shared_ptr<kerrow::disposable_interface> element_watch_registration_;
    std::shared_ptr<rundown_ear::playlist_event_multicaster> events_;
    std::shared_ptr<legacy_event_multicaster> legacy_events_ = std::make_shared<legacy_event_multicaster>();
    std::shared_ptr<cuecard::progress_set_provider> resources_;
    std::shared_ptr<pending_tasks_status> running_operations_;
    std::shared_ptr<kerrow::logger_base> logger_;
    bool monitor_operations_;
    refgraph_waits waits_;
    struct activation;
    // While the entries are walked; engine thread only.
    std::shared_ptr<activation> activation_;
    // The entries referencing a modified element marked in pieces, in the
    // order of the modifications.
    struct referencing_marks;
    std::vector<std::shared_ptr<referencing_marks>> referencing_marks_;
    // The groups' walks going on, in the order they began.
    std::vector<std::shared_ptr<group_walk>> group_walks_;
    // The walk whose visit runs now and the entry it visits.
    elements_walk* walking_ = nullptr;
    group_walk* current_ = nullptr; // null for the activation's
    trevo::node_impl const* visiting_ = nullptr;
};

class pl_mon : boost::noncopyable {
public:
    pl_mon(trevo::document document, schedule::item creating_item, std::shared_ptr<kerrow::logger_base> const& parent,
           std::shared_ptr<cuecard::progress_set_provider> resources, bool monitor_operations);
    ~pl_mon();

    void start(schedule::item item, std::string const& profile) { manager_->start(std::move(item), profile); }
    void stop() { manager_->stop(); }
    void playlist_node_removed() { manager_->playlist_node_removed(); }

    pl_mon_manager_impl& manager() const noexcept { return *manager_; }
    std::shared_ptr<kerrow::logger_base> const& logger() const noexcept { return logger_; }

private:
    std::shared_ptr<kerrow::logger_base> logger_;
    std::shared_ptr<pl_mon_manager_impl> manager_;
};

} // namespace tollary::plugin::rundown_observer
