/*
 * Turns playlist events into scheduled runs of hook elements. An event's handler finds the hook by
 * name, makes an item on it below the monitor's item, sets the event's variables and passes it to
 * the common last step, which adds the playlist and a running count and schedules it. Without a
 * hook nothing is scheduled, except that a move falls back to two other events. The meta handlers
 * go through these steps themselves because they read the changed node in between, and the
 * playlist's deletion uses a separate context.
 */
#include "logic_hooks.hpp"

#include <utility>
#include <vector>

#include "sequencer/moment_timer.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::rundown_observer {

namespace tu = trevo::treeutil;

namespace {
using vars = std::initializer_list<std::pair<char const*, std::string>>;

// The pairs are copied into the returned function, as an initializer_list does not own its
// elements. The names remain bare pointers, so they must outlive the function; string literals do.
auto with_vars(vars v) {
    std::vector<std::pair<char const*, std::string>> copy(v);
    return [copy](schedule::item const& i) {
        for (auto const& [name, value] : copy) i.set_variable(name, value);
    };
}

// A null item and an item without an element both give a null node. The paths of meta events are
// resolved from here, while hooks are looked up from the playlist element.
trevo::node document_root(schedule::item const& i) {
    auto e = i ? i.element() : trevo::node();
    return e ? trevo::node(e->get_document()) : trevo::node();
}
} // namespace

logic_hooks_event_listener::logic_hooks_event_listener(schedule::item monitor_item, trevo::node playlist,
                                                       std::string playlist_text, std::string logic,
                                                       std::string profile,
                                                       std::shared_ptr<kerrow::logger_base> logger)
    : item_(std::move(monitor_item)), playlist_(std::move(playlist)), playlist_text_(std::move(playlist_text)),
      logic_(std::move(logic)), profile_(std::move(profile)), logger_(std::move(logger)) {}

logic_hooks_event_listener::~logic_hooks_event_listener() = default;

// With logic_ "rules" and the name "on_item_added" the path looked up is "rules/on_item_added". A
// null result tells the caller to do nothing; it is not an error and is only logged at level 95.
trevo::node logic_hooks_event_listener::find_hook(std::string const& name) const {
    if (auto hook = tu::get_entry(playlist_, logic_ + "/" + name)) return hook;
    if (logger_ && logger_->should_log(95)) logger_->write(95, name + " hook triggered, but not found.\n");
    return {};
}

// The item is timed at the sequencer's present moment but not scheduled yet, so that the caller
// can still set the event's variables on it.
schedule::item logic_hooks_event_listener::make_hook_item(trevo::node const& hook) const {
    auto const now = item_.get_sequencer().get_timer()->now();
    schedule::item i(item_, hook);
    i.when(now);
    return i;
}

// The last step for every hook. The count goes up first, so the first hook run sees "1", and
// events without a hook are not counted. The variables are set before the item is scheduled, so
// the logic has them when it runs.
void logic_hooks_event_listener::hook(schedule::item const& hook_item) {
    ++hook_call_count_;
    hook_item.set_variable("playlist", playlist_text_);
    hook_item.set_variable("hook_call_count", std::to_string(hook_call_count_));
    hook_item.schedule();
    if (logger_ && logger_->should_log(95))
        logger_->write(95, "logic_hooks_event_listener::hook()\n\t=> Hook call count= " +
                               std::to_string(hook_call_count_) + "\n\t=> Playlist = " + playlist_text_ +
                               "\n\t=> At path =  [" + tu::path(hook_item.element()) + "]\n");
}

// `fill` is called before this returns and only when the hook exists, so it may capture by
// reference, as entry_removed does. The result lets entry_moved choose its fallback.
bool logic_hooks_event_listener::run(std::string const& name,
                                     std::function<void(schedule::item const&)> const& fill) {
    auto const found = find_hook(name);
    if (!found) return false;
    auto i = make_hook_item(found);
    fill(i);
    hook(i);
    return true;
}

void logic_hooks_event_listener::entry_added(schedule::item, std::string const& entry_path) {
    run("on_item_added", with_vars({{"item_path", entry_path}}));
}

// The hook gets the removed node itself besides the path, because the path of a removed entry may
// no longer lead to it.
void logic_hooks_event_listener::entry_removed(schedule::item, std::string const& entry_path,
                                               trevo::node const& removed) {
    run("on_item_removed", [&](schedule::item const& i) {
        i.set_variable("item_path", entry_path);
        i.set_env_node("child_removed", removed);
    });
}

// One move gives one hook run when there is a move hook. Without it, a playlist that has both the
// removal and the addition hook gets two runs, and the hook count rises by two.
void logic_hooks_event_listener::entry_moved(schedule::item i, std::string const& entry_path) {
    if (run("on_item_moved", with_vars({{"item_path", entry_path}}))) return;
    // No move hook: reported as a removal and an addition, in that order.
    entry_removed(i, entry_path, tu::get_entry(playlist_, entry_path));
    entry_added(i, entry_path);
}

void logic_hooks_event_listener::entry_modified(schedule::item, std::string const& entry_path) {
    run("on_item_modified", with_vars({{"item_path", entry_path}}));
}

void logic_hooks_event_listener::entry_attribute_changed(schedule::item, std::string const& entry_path,
                                                         std::string const& name, std::string const& old_value,
                                                         std::string const& new_value) {
    run("on_item_attr_changed", with_vars({{"item_path", entry_path},
                                     {"attr_name", name},
                                     {"attr_old_value", old_value},
                                     {"attr_new_value", new_value}}));
}

// The three meta handlers share one hook. An insertion passes an empty old value and the node's
// flattened content as the new one, a removal the reverse, and a text change passes both texts.
// The hook is looked up first, so nothing is flattened when there is none.
void logic_hooks_event_listener::meta_child_inserted(schedule::item i, std::string const& path) {
    auto const hook = find_hook("on_meta_changed");
    if (!hook) return;
    // A listener called before this one may have removed the node: skipped.
    auto const n = tu::get_entry(document_root(i), path);
    if (!n) return;
    auto h = make_hook_item(hook);
    with_vars({{"item_path", path}, {"meta_name", n->get_attribute("name")}, {"meta_old_value", ""},
         {"meta_new_value", i.flatten(n)}})(h);
    this->hook(h);
}

// The name and the old value come from the removed node, not from a lookup by path. With a null
// node the hook still runs, with both of them empty.
void logic_hooks_event_listener::meta_child_removed(schedule::item i, std::string const& path,
                                                    trevo::node const& removed) {
    auto const hook = find_hook("on_meta_changed");
    if (!hook) return;
    auto h = make_hook_item(hook);
    with_vars({{"item_path", path}, {"meta_name", removed ? removed->get_attribute("name") : std::string()},
         {"meta_old_value", removed ? i.flatten(removed) : std::string()}, {"meta_new_value", ""}})(h);
    this->hook(h);
}

// The path is that of the element holding the text, so the name is read from that element. If the
// path leads nowhere by now, the hook is not run.
void logic_hooks_event_listener::meta_child_text_changed(schedule::item i, std::string const& path,
                                                         std::string const& old_text, std::string const& new_text) {
    auto const hook = find_hook("on_meta_changed");
    if (!hook) return;
    auto const n = tu::get_entry(document_root(i), path);
    if (!n) return;
    auto h = make_hook_item(hook);
    with_vars({{"item_path", path}, {"meta_name", n->get_attribute("name")}, {"meta_old_value", old_text},
         {"meta_new_value", new_text}})(h);
    this->hook(h);
}

void logic_hooks_event_listener::playlist_attribute_changed(std::string const& name, std::string const& old_value,
                                                            std::string const& new_value) {
    run("on_playlist_attr_changed",
        with_vars({{"attr_name", name}, {"attr_old_value", old_value}, {"attr_new_value", new_value}}));
}

// The event has no details of its own. The empty lambda is needed because run calls `fill`
// unconditionally, and an empty std::function would throw.
void logic_hooks_event_listener::initial_playlist() { run("on_initial_playlist", [](schedule::item const&) {}); }

void logic_hooks_event_listener::profile_next_flag_changed(std::string const& old_value,
                                                           std::string const& new_value) {
    run("on_profile_next_flag_changed", with_vars({{"attr_old_value", old_value}, {"attr_new_value", new_value}}));
}

void logic_hooks_event_listener::environment_changed(std::string const& item_path,
                                                     std::string const& environment_name,
                                                     std::string const& old_value, std::string const& new_value) {
    run("on_environment_changed", with_vars({{"item_path", item_path},
                                       {"environment_name", environment_name},
                                       {"environment_old_value", old_value},
                                       {"environment_new_value", new_value}}));
}

void logic_hooks_event_listener::playlist_node_deleted() {
    auto const found = find_hook("on_playlist_node_deleted");
    if (!found) return;
    // A context of its own: not ended by the end of the monitor that follows.
    auto context = item_.get_sequencer().create_context(found);
    // This context is not made below the monitor's item, so the profile and the playlist are set
    // on it directly.
    context.set_variable("active_profile", profile_);
    context.set_variable("profile", profile_);
    context.set_variable("playlist", playlist_text_);
    hook(context);
}

} // namespace tollary::plugin::rundown_observer
