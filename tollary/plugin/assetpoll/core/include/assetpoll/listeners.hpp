#pragma once

// Which resources the poll manager polls and for how long. The activation
// listener follows the playlists activated for profiles; for each it adds
// an entry listener to the playlist's publisher, which keeps one tracker
// per HTTP image resource of every entry (as its cuecard gives them when
// the entry is added or modified).
//
// Holders: the playlist item (a sub-item of the activation item, never
// scheduled) keeps the listener's registration as its actor data; each
// entry item keeps one tracker, a sub-item of the listener's entries item
// (made below the activation item, then taken out of it: never scheduled
// either), so that the activation item's deactivation does not end them
// all at once. The playlist's deactivation ends them in pieces; the
// playlist item let go of without it (its activation item deactivated
// alone) ends them at once. All on the engine thread.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "assetpoll/poll_manager.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/log/logger.hpp"
#include "rundown_ear/listeners.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::assetpoll_detail {

// The pieces in which a playlist's trackers end (steps: entries); tests
// shrink them. A playlist of up to 64 entries ends within the call; an
// entry's end (its trackers, its item) takes microseconds: the clock is
// looked at every 32.
inline kerrow::piece_sizes tracker_release_pieces{.at_once = 64, .steps_per_look = 32};

class activation_listener : public plugin::rundown_ear::rundown_ear {
public:
    activation_listener(std::shared_ptr<poll_manager> manager, kerrow::logger_ptr logger);
    ~activation_listener() override;

    void playlist_activated(schedule::item i, plugin::rundown_ear::playlist_event_publisher& publisher,
                            std::string const& playlist, std::string const& profile) override;
    void playlist_deactivated(schedule::item i, std::string const& playlist, std::string const& profile) override;

private:
    struct active_playlist {
        schedule::item playlist_item;
        std::shared_ptr<class event_listener> listener;
    };
    // Ends what the playlist's activation holds: its registration at once,
    // its trackers in pieces (`at_once`: all now).
    void end(active_playlist& a, bool at_once = false);

    std::shared_ptr<poll_manager> manager_;
    std::map<std::pair<std::string, std::string>, active_playlist> active_;
    kerrow::logger_ptr logger_;
};

class event_listener : public plugin::rundown_ear::playlist_event_listener {
public:
    event_listener(schedule::item entries_item, std::shared_ptr<poll_manager> manager, kerrow::logger_ptr logger);
    ~event_listener() override;

    void entry_added(schedule::item i, std::string const& entry_path) override;
    void entry_removed(schedule::item i, std::string const& entry_path, trevo::node const& removed) override;
    void entry_moved(schedule::item, std::string const&) override {}
    void entry_modified(schedule::item i, std::string const& entry_path) override;
    void entry_attribute_changed(schedule::item, std::string const&, std::string const&, std::string const&,
                                 std::string const&) override {}
    void meta_child_inserted(schedule::item, std::string const&) override {}
    void meta_child_removed(schedule::item, std::string const&, trevo::node const&) override {}
    void meta_child_text_changed(schedule::item, std::string const&, std::string const&,
                                 std::string const&) override {}

    // Takes no more entries and ends every tracker of the playlist: in
    // pieces on the engine's loop, a budget a piece (the first posted too,
    // each under the document lock; a failure ends the rest at once
    // as the work is let go of), or all now with `at_once`, no loop or
    // `tracker_release_pieces.at_once` entries at most. A
    // tracker added meanwhile for one of their resources polls it afresh.
    // `then` runs once all have ended, after the entries item's
    // deactivation.
    void release(bool at_once = false, std::function<void()> then = {});

private:
    // The parent of the entry items, deactivated once they have ended.
    schedule::item entries_item_;
    std::shared_ptr<poll_manager> manager_;
    // By node identity; the node is kept with its entry items.
    using entry_map = std::map<trevo::node_impl const*, std::pair<trevo::node, std::vector<schedule::item>>>;
    entry_map entries_;
    // Set when released: its trackers, ending in pieces, count as gone.
    std::shared_ptr<bool> ended_ = std::make_shared<bool>(false);
    kerrow::logger_ptr logger_;
};

} // namespace tollary::plugin::assetpoll_detail
