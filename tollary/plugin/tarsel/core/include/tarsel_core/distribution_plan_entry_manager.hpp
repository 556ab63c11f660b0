#pragma once
// One monitored playlist on one profile: the observer of its distribution
// plan entry and the listener of its element events. Once the entry
// exists, each element's clips (media type "video") or images ("image")
// are posted to the plan, and its recorded availability entries deleted
// when the element goes, is modified or renamed; elements heard before
// the entry exists wait in arrival order (each once). Engine thread.
//
// The waiting elements are posted when the entry comes in pieces of about
// `plan_reply_pieces.piece_time` on the engine's event loop (kerrow's
// piece runner), each under the document lock and behind the loop's ready
// I/O. Until a piece reaches an element it is still waiting: events change
// the waiting list as before the entry came, and one that left meanwhile
// posts nothing; an element heard during the pieces waits behind them. A
// piece that fails is logged and noted in the playlist as an asset error,
// as a failed request is; the element it was posting is not posted, and
// those still waiting are posted in a new chain of pieces.
//
// A plan entry created after the manager was withdrawn is deleted at once:
// nobody would delete it otherwise; a creation that fails after the
// withdrawal is only logged (no note in the playlist).

#include "tarsel_core/distribution_plan_entry.hpp"
#include "tarsel_core/element_asset_registry.hpp"
#include "tarsel_core/operation_reporter.hpp"
#include "tarsel_core/plan_collection_observer.hpp"

#include "cuecard/progress_set_provider.hpp"
#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/disposable.hpp"
#include "kerrow/log/logger.hpp"
#include "rundown_ear/listeners.hpp"
#include "trevo/node.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace tollary::plugin::dramsey3 {

// The pieces in which the waiting elements are posted (their time). Tests
// make them small and look in between.
inline kerrow::piece_sizes plan_reply_pieces;

// The Atom entry a clip field's text posts: the part before its first "|"
// when that part is an XML document and something follows the "|";
// otherwise the whole text.
std::string clip_entry_xml(std::string const& field_text);

// The path with its last step replaced by `name` (just `name` without "/").
std::string replace_last_path_component(std::string const& path, std::string const& name);

// Logs a deleted availability entry (85) or notes the failure in the
// playlist.
class delete_asset_reporter : public operation_reporter {
public:
    delete_asset_reporter(std::string playlist_path, std::string element_path, std::string edit_uri,
                          kerrow::logger_ptr logger, trevo::node handler);
    void report_success() override;
    void report_failure(std::string const& reason) override;

private:
    std::string playlist_path_;
    std::string element_path_;
    std::string edit_uri_;
    kerrow::logger_ptr logger_;
    trevo::node handler_;
};

class distribution_plan_entry_manager : public rundown_ear::playlist_event_listener,
                                        public distribution_plan_collection_observer,
                                        public std::enable_shared_from_this<distribution_plan_entry_manager> {
public:
    distribution_plan_entry_manager(std::string playlist_path, std::string profile_path, std::string media_type,
                                    trevo::node handler, kerrow::weak_task_serializer serializer,
                                    std::weak_ptr<kerrow::asyncore> loop, kerrow::logger_ptr logger);
    ~distribution_plan_entry_manager() override;

    void set_subscription(kerrow::disposable_ptr subscription) { subscription_ = std::move(subscription); }
    // Deletes the plan entry when there is one; ends the subscription.
    void withdraw_plan_entry(schedule::item i);
    void end_subscription();

    // Playlist events.
    void entry_added(schedule::item i, std::string const& path) override;
    void entry_removed(schedule::item i, std::string const& path, trevo::node const& removed) override;
    void entry_moved(schedule::item i, std::string const& path) override;
    void entry_modified(schedule::item i, std::string const& path) override;
    void entry_attribute_changed(schedule::item i, std::string const& path, std::string const& name,
                                 std::string const& old_value, std::string const& new_value) override;
    void meta_child_inserted(schedule::item i, std::string const& path) override;
    void meta_child_removed(schedule::item i, std::string const& path, trevo::node const& removed) override;
    void meta_child_text_changed(schedule::item i, std::string const& path, std::string const& old_text,
                                 std::string const& new_text) override;

    // The plan entry's fate.
    void plan_entry_created(schedule::item i, std::shared_ptr<distribution_plan_entry> entry) override;
    void plan_entry_creation_failed(std::string const& reason) override;
    void plan_entry_deleted(std::string const& edit_uri) override;
    void plan_entry_deletion_failed(std::string const& reason) override;

    // One element's assets.
    void add_element_assets(schedule::item i, std::string const& element_path);
    void remove_element_assets(schedule::item i, std::string const& element_path);
    void delete_asset_availability(schedule::item i, std::string const& element_path,
                                   availability_entry_const_ptr entry);

    std::string const& playlist_path() const noexcept { return playlist_path_; }
    std::string const& profile_path() const noexcept { return profile_path_; }
    bool has_plan_entry() const noexcept { return plan_entry_ != nullptr; }
    bool has_video_playout_points() const noexcept { return has_video_playout_points_; }
    // The waiting element paths, earliest first.
    std::vector<std::string> pending_paths() const;
    element_asset_registry const& registry() const noexcept { return *registry_; }

private:
    template <class Availability>
    void give_unused_asset_callback(Availability& availability);
    void add_video_assets(schedule::item i, trevo::node const& element, std::string const& element_path,
                          cuecard::clip_set const& clips);
    void add_image_assets(schedule::item i, std::string const& element_path, std::set<std::string> const& urls);
    void add_asset_availability(schedule::item i, std::string const& element_path, asset_post const& post,
                                std::shared_ptr<asset_entry_observer> availability);
    void add_pending(std::string const& path);
    void remove_pending(std::string const& path);
    // Posts the waiting elements in pieces, the first one within the call
    // when `first_now`.
    void post_pending(schedule::item i, bool first_now);
    // Posts waiting elements, earliest first, until `until` (one at least);
    // true when none is left.
    bool post_pending_piece(schedule::item const& i, std::chrono::steady_clock::time_point until);
    // The end of those pieces: `error` what one threw.
    void posting_ended(schedule::item const& i, std::exception_ptr const& error);

    std::string playlist_path_;
    std::string profile_path_;
    std::string media_type_;
    trevo::node handler_;
    std::shared_ptr<distribution_plan_entry> plan_entry_;
    // The waiting elements by the number they arrived with (taken in
    // that order), and each one's number.
    std::map<std::uint32_t, std::string> pending_;
    std::unordered_map<std::string, std::uint32_t> pending_numbers_;
    std::uint32_t next_number_ = 0;
    std::shared_ptr<element_asset_registry> registry_;
    kerrow::disposable_ptr subscription_;
    kerrow::logger_ptr logger_;
    kerrow::weak_task_serializer serializer_;
    std::weak_ptr<kerrow::asyncore> loop_;
    bool has_video_playout_points_ = false;
    bool withdrawn_ = false;
    // The entry has come and waiting elements are still being posted.
    bool posting_pending_ = false;
};

using plan_entry_manager_ptr = std::shared_ptr<distribution_plan_entry_manager>;

} // namespace tollary::plugin::dramsey3
