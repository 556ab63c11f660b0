#pragma once

// The MOS monitor: reports each entry with a MOS id as READY / NOT READY
// (reference completeness and `available`) through the roItemStat logic
// whenever its ids or status change; optionally asks for an item-channel
// replacement, and relays the clip states of video entries while the
// playlist is active on a profile.
//
// Reference-graph callbacks run inside the tree change that resolves or
// breaks a reference, on the thread making it, under the document lock.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "healthboard/configuration.hpp"
#include "healthboard/healthboard_base.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/core/disposable.hpp"
#include "trevo/refgraph/refgraph_service.hpp"

namespace tollary::plugin::healthboard {

// The sizes of the pieces an ended monitor's table of entries goes in (a
// step: an entry; a table of at most `at_once` goes at once).
extern kerrow::piece_sizes ended_monitor_pieces;

class video_status_to_mos_message;

class mos_healthboard : public healthboard_base {
public:
    mos_healthboard(mos_monitoring_configuration const& config, kerrow::weak_task_serializer serializer,
                    kerrow::logger_ptr logger);
    ~mos_healthboard() override;

    void on_cursor_changed(std::string const&, std::string const&) override {}

    // The playlist became active (inactive) on a profile: from the
    // document's playlist activation multicaster.
    void playlist_activated(std::string const& playlist, std::string const& profile);
    void playlist_deactivated(std::string const& playlist);

    // The video steps, by their second names too.
    void monitor_video(trevo::node const& video, std::string const& channel);
    void unmonitor_video(trevo::node const& video, std::string const& channel);
    void register_video_element(trevo::node const& video, std::string const& channel) {
        monitor_video(video, channel);
    }
    void unregister_video_element(trevo::node const& video, std::string const& channel) {
        unmonitor_video(video, channel);
    }

    trevo::node const& status_code_map() const noexcept { return status_code_map_; }

protected:
    void on_activated() override;
    void on_ref_added(trevo::node n) override;
    void on_ref_removed(trevo::node) override {}
    void on_ref_attr_changed(trevo::node n, std::string const& name, std::string const& old_value,
                             std::string const& new_value) override;
    void on_element_added(trevo::node n) override;
    void on_element_removed(trevo::node n) override;
    void on_element_attr_changed(trevo::node n, std::string const& name, std::string const& old_value,
                                 std::string const& new_value) override;
    bool is_ref(trevo::node const& n) const override;
    bool is_element(trevo::node const& n) const override;
    bool is_group(trevo::node const& n) const override;

private:
    struct video_subscription {
        std::shared_ptr<kerrow::scoped_dispose> subscription;
        std::shared_ptr<video_status_to_mos_message> message;
    };

    void send_item_status(trevo::node const& entry);
    std::string status_code_for(trevo::node const& entry);
    bool entry_missing(trevo::node const& entry) const;
    void watch_until_complete(trevo::node const& entry, std::shared_ptr<bool> reported);
    void watch_until_incomplete(trevo::node const& entry);
    bool is_video(trevo::node const& n) const;
    trevo::node find_video_handler(std::string const& channel) const;
    void monitor_all_videos();
    void unmonitor_all_videos();
    std::weak_ptr<mos_healthboard> weak_self();

    mos_monitoring_configuration config_;
    // This monitor's number: what an earlier one stored on an element
    // entry (its "mos_status_data") counts as nothing reported, so a new
    // monitor reports every element again, and an end clears nothing.
    std::uint64_t const number_;
    trevo::node status_code_map_;
    std::unique_ptr<trevo::refgraph::refgraph_service> refgraph_;
    std::map<trevo::node, bool> complete_;
    std::map<trevo::node, video_subscription> video_subscriptions_;
    std::set<trevo::node> video_entries_;
    std::string profile_;
    bool active_ = false;
    std::shared_ptr<kerrow::disposable_interface> playlist_registration_;
};

} // namespace tollary::plugin::healthboard
