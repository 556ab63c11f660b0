#pragma once

// Runs the tree logic a playlist carries for its events: one hook element
// per event, looked up afresh below the playlist's logic path each time,
// scheduled with the event's details as item variables.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kerrow/log/logger.hpp"
#include "rundown_ear/listeners.hpp"
#include "rundown_observer/legacy_events.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::rundown_observer {

class logic_hooks_event_listener : public rundown_ear::playlist_event_listener, public legacy_event_listener {
public:
    // `logic` is never empty: relative to the playlist element, or
    // absolute (shared by several playlists) when it begins with "/".
    logic_hooks_event_listener(schedule::item monitor_item, trevo::node playlist, std::string playlist_text,
                               std::string logic, std::string profile, std::shared_ptr<kerrow::logger_base> logger);
    ~logic_hooks_event_listener() override;

    void entry_added(schedule::item i, std::string const& entry_path) override;
    void entry_removed(schedule::item i, std::string const& entry_path, trevo::node const& removed) override;
    void entry_moved(schedule::item i, std::string const& entry_path) override;
    void entry_modified(schedule::item i, std::string const& entry_path) override;
    void entry_attribute_changed(schedule::item i, std::string const& entry_path, std::string const& name,
                                 std::string const& old_value, std::string const& new_value) override;
    void meta_child_inserted(schedule::item i, std::string const& path) override;
    void meta_child_removed(schedule::item i, std::string const& path, trevo::node const& removed) override;
    void meta_child_text_changed(schedule::item i, std::string const& path, std::string const& old_text,
                                 std::string const& new_text) override;

    void playlist_attribute_changed(std::string const& name, std::string const& old_value,
                                    std::string const& new_value) override;
    void initial_playlist() override;
    void profile_next_flag_changed(std::string const& old_value, std::string const& new_value) override;
    void environment_changed(std::string const& item_path, std::string const& environment_name,
                             std::string const& old_value, std::string const& new_value) override;
    void playlist_node_deleted() override;

    std::uint32_t hook_call_count() const noexcept { return hook_call_count_; }

private:
    trevo::node find_hook(std::string const& name) const;
    schedule::item make_hook_item(trevo::node const& hook) const;
    void hook(schedule::item const& hook_item);
    // Finds the hook, lets `fill` set the event's variables and runs it;
    // false (nothing scheduled) when there is no such hook.
    bool run(std::string const& name, std::function<void(schedule::item const&)> const& fill);

    schedule::item item_;
    trevo::node playlist_;
    std::string playlist_text_;
    std::string logic_;
    std::string profile_;
    std::uint32_t hook_call_count_ = 0;
    std::shared_ptr<kerrow::logger_base> logger_;
};

} // namespace tollary::plugin::rundown_observer
