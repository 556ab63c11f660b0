/*
 * Compares what an entry's status would say now with what was last reported for it, and sends an
 * item status only on a difference. Additions and attribute changes come from healthboard_base,
 * completeness from callbacks of the reference graph; both end in send_item_status, and the last
 * report is kept as a component on the entry itself. A second path follows video entries: while
 * the playlist is active, they are registered with one clip status subscription per video handler,
 * found through the active profile and the entry's channel.
 */
#include "healthboard/mos_healthboard.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include "deckstatus/deckstatus.hpp"
#include "element_library/environment_group.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "mos_logic.hpp"
#include "rundown_ear/listeners.hpp"
#include "rundown_ear/multicasters.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"
#include "trevo/treeutil/text.hpp"
#include "video_status_to_mos_message.hpp"

namespace tollary::plugin::healthboard {

kerrow::piece_sizes ended_monitor_pieces{.at_once = 1024};

namespace tu = trevo::treeutil;

namespace {

// What was last reported for an entry, and by which monitor: its
// component "mos_status_data".
struct mos_status_data : kerrow::body {
    std::uint64_t monitor = 0;
    std::string ro_id, story_id, item_id, obj_id, item_channel, status_key;

    void forget() {
        ro_id.clear();
        story_id.clear();
        item_id.clear();
        obj_id.clear();
        item_channel.clear();
        status_key.clear();
    }
};

char const* const status_data_key = "mos_status_data";

// Counts from 1, so the default 0 in mos_status_data belongs to no monitor.
std::atomic<std::uint64_t> monitors_made{0};

// An element entry's data of an earlier monitor is none (that monitor's end
// cleared it); a reference keeps what was reported for it.
mos_status_data& acquire_status_data(trevo::node const& entry, std::uint64_t monitor, bool element) {
    if (auto* data = dynamic_cast<mos_status_data*>(entry->get_component(status_data_key))) {
        // Monitor 2 finding data stored by monitor 1 on an element clears it, so the next
        // comparison differs and the element is reported again. On a reference the same data
        // stays, and an unchanged reference is not sent twice.
        if (element && data->monitor != monitor) data->forget();
        data->monitor = monitor;
        return *data;
    }
    auto data = std::make_shared<mos_status_data>();
    data->monitor = monitor;
    entry->set_component(status_data_key, data);
    return *data;
}

// Lets go of an ended monitor's table of entries a budget a piece on the
// engine's loop, under the document lock; a small one at once.
void release_in_pieces(std::map<trevo::node, bool>& entries, trevo::document const& doc,
                       schedule::sequencer const& engine) {
    // A table of 1024 entries is cleared here, one of 1025 goes in pieces. Without an engine there
    // is no loop to run pieces on, so a table of whatever size is cleared here.
    if (!engine || entries.size() <= ended_monitor_pieces.at_once) {
        entries.clear();
        return;
    }
    // The table moves into shared storage because the pieces run after the monitor that owned it
    // has gone.
    auto held = std::make_shared<std::map<trevo::node, bool>>(std::move(entries));
    kerrow::steps_in_pieces(engine.asio(),
                            kerrow::pieces_of{.what = "an ended MOS monitor's entries",
                                              .sizes = &ended_monitor_pieces,
                                              .hold = trevo::piece_lock(doc)},
                            std::move(held), [](std::map<trevo::node, bool>& m, std::size_t n) {
                                for (; n && !m.empty(); --n) m.erase(m.begin());
                                return m.empty();
                            });
}

// Fresh data has an empty status_key, while the key passed in holds at least the dash, so a first
// report always differs.
bool status_data_differs(mos_status_data const& d, mos_item_ids const& ids, std::string const& key) {
    return d.ro_id != ids.ro_id || d.story_id != ids.story_id || d.item_id != ids.item_id ||
           d.obj_id != ids.obj_id || d.item_channel != ids.item_channel || d.status_key != key;
}

void store_status_data(mos_status_data& d, mos_item_ids const& ids, std::string const& key) {
    d.ro_id = ids.ro_id;
    d.story_id = ids.story_id;
    d.item_id = ids.item_id;
    d.obj_id = ids.obj_id;
    d.item_channel = ids.item_channel;
    d.status_key = key;
}

// Holds its monitor weakly: a call after the monitor ended does nothing.
namespace ear = ::tollary::plugin::rundown_ear;

class mos_rundown_ear : public ear::rundown_ear {
public:
    explicit mos_rundown_ear(std::weak_ptr<mos_healthboard> monitor) : monitor_(std::move(monitor)) {}
    void playlist_activated(schedule::item, ear::playlist_event_publisher&, std::string const& playlist,
                            std::string const& profile) override {
        if (auto m = monitor_.lock()) m->playlist_activated(playlist, profile);
    }
    void playlist_deactivated(schedule::item, std::string const& playlist, std::string const&) override {
        if (auto m = monitor_.lock()) m->playlist_deactivated(playlist);
    }

private:
    std::weak_ptr<mos_healthboard> monitor_;
};

std::string text_of_child(trevo::node const& n, std::string const& name) {
    if (!n) return std::string();
    trevo::node const c(n->child(name));
    return c ? tu::simple_flatten(c) : std::string();
}

} // namespace

// config.node must be set: the status code map, the reference graph and the later sends take their
// entries or document from it.
mos_healthboard::mos_healthboard(mos_monitoring_configuration const& config, kerrow::weak_task_serializer serializer,
                                 kerrow::logger_ptr logger)
    : healthboard_base(std::move(serializer), std::move(logger)), config_(config), number_(++monitors_made),
      status_code_map_(tu::acquire_entry(config.node, "status_code_map")),
      refgraph_(std::make_unique<trevo::refgraph::refgraph_service>(config.node->get_document())) {}

// The activation listener and the clip subscriptions are let go before the graph and the table.
// The engine is taken from the monitor's item here, since the base destructor deactivates that
// item afterwards.
mos_healthboard::~mos_healthboard() {
    log(95, "Deactivated monitoring of playlist: '" + config_.playlist_path + "'.\n");
    if (playlist_registration_) {
        // An exception leaving a destructor would end the program, so a std::exception from
        // dispose is logged instead.
        try {
            playlist_registration_->dispose();
        } catch (std::exception const& e) {
            log(20, std::string("Could not end the playlist activation listener: ") + e.what() + "\n");
        }
    }
    video_subscriptions_.clear();
    // A large playlist's graph and table go in pieces (100,000 entries: 50
    // ms at once, with the status data cleared).
    schedule::sequencer const engine = monitor_item().get_sequencer();
    if (engine && refgraph_) trevo::refgraph::refgraph_service::release_in_pieces(std::move(refgraph_), engine.asio());
    // Frees here whatever graph was not handed over above.
    refgraph_.reset();
    release_in_pieces(complete_, config_.node->get_document(), engine);
}

std::weak_ptr<mos_healthboard> mos_healthboard::weak_self() {
    return std::static_pointer_cast<mos_healthboard>(shared_from_this());
}

bool mos_healthboard::is_ref(trevo::node const& n) const {
    return n->name() == "ref" && !n->get_attribute("mos_id").empty();
}

bool mos_healthboard::is_element(trevo::node const& n) const {
    std::string const name = n->name();
    if (n->get_attribute("mos_id").empty()) return false;
    return name == "element" || name == "video" || (name == "group" && n->get_attribute("presentation") == "composite");
}

// A composite group is one entry with a status of its own, not a folder: with a mos_id it is an
// element, without one it is neither, and its children are not looked at.
bool mos_healthboard::is_group(trevo::node const& n) const {
    return n->name() == "group" && n->get_attribute("presentation") != "composite";
}

// A reference tells by its own exists attribute, an element by the table the graph callbacks keep.
// An element not in the table counts as present.
bool mos_healthboard::entry_missing(trevo::node const& entry) const {
    if (entry->name() == "ref") return entry->get_attribute("exists") == "no";
    auto it = complete_.find(entry);
    return it != complete_.end() && !it->second;
}

std::string mos_healthboard::status_code_for(trevo::node const& entry) {
    if (entry_missing(entry)) return status_text(status_code_map_, "element_missing", "NOT READY");
    // Compared as text: "1.00" is the one value that gives the loaded code; "0.50" or an empty
    // value gives the resources code.
    if (entry->get_attribute("available") != "1.00")
        return status_text(status_code_map_, "element_resources_missing", "NOT READY");
    return status_text(status_code_map_, "element_loaded", "READY");
}

void mos_healthboard::send_item_status(trevo::node const& entry) {
    mos_item_ids const ids = make_mos_item_ids(running_order_id(playlist_node()), entry);
    std::string const status = status_code_for(entry);
    std::string const key = status + "-" + ids.item_channel;
    mos_status_data& data = acquire_status_data(entry, number_, is_element(entry));
    if (!status_data_differs(data, ids, key)) return;
    send_ro_item_stat(config_.node->get_document(), config_, ids, status, logger());
    // Stored after the send, so a send that throws leaves the old data and the next event tries
    // again.
    store_status_data(data, ids, key);
}

// Completeness is followed by two callbacks that register each other in turn: complete marks the
// entry true, reports it and waits for incomplete, which marks it false, reports it and waits for
// complete again. The reported flag tells the caller whether the callback ran already during
// registration.
void mos_healthboard::watch_until_complete(trevo::node const& entry, std::shared_ptr<bool> reported) {
    complete_.emplace(entry, false);
    refgraph_->when_complete(entry, [this, entry, reported] {
        // An entry removed meanwhile: its registration outlives it.
        auto it = complete_.find(entry);
        if (it == complete_.end()) return;
        it->second = true;
        if (reported) *reported = true;
        send_item_status(entry);
        watch_until_incomplete(entry);
    });
}

void mos_healthboard::watch_until_incomplete(trevo::node const& entry) {
    refgraph_->when_incomplete(entry, [this, entry] {
        auto it = complete_.find(entry);
        if (it == complete_.end()) return;
        it->second = false;
        send_item_status(entry);
        watch_until_complete(entry, nullptr);
    });
}

void mos_healthboard::on_ref_added(trevo::node n) {
    // A value in the item's ignore_ref_added variable turns off the report for added references;
    // their attribute changes are still reported.
    if (!config_.item || config_.item.variable("ignore_ref_added").empty()) send_item_status(n);
}

void mos_healthboard::on_ref_attr_changed(trevo::node n, std::string const& name, std::string const& old_value,
                                          std::string const& new_value) {
    on_element_attr_changed(std::move(n), name, old_value, new_value);
}

void mos_healthboard::on_element_added(trevo::node n) {
    auto reported = std::make_shared<bool>(false);
    watch_until_complete(n, reported);
    // For an element already complete the callback may have sent its status during registration;
    // otherwise it is sent here, as incomplete.
    if (!*reported) send_item_status(n);
    if (config_.send_mos_video_status && is_video(n)) {
        video_entries_.insert(n);
        if (active_) monitor_video(n, n->get_attribute("channel"));
    }
}

void mos_healthboard::on_element_removed(trevo::node n) {
    // Without its table entry, the graph callbacks still registered for this node return at once
    // and register nothing further.
    complete_.erase(n);
    if (config_.send_mos_video_status && is_video(n)) {
        video_entries_.erase(n);
        if (active_) unmonitor_video(n, n->get_attribute("channel"));
    }
}

void mos_healthboard::on_element_attr_changed(trevo::node n, std::string const& name, std::string const& old_value,
                                              std::string const& new_value) {
    if (name != "exists" && name != "channel" && name != "available") return;
    send_item_status(n);
    // A channel that equals the one last received from MOS needs no replacement, so none is asked
    // for. The attribute is read now rather than taken from new_value, as the task may run after
    // further changes.
    if (config_.send_mos_item_replace && name == "channel" &&
        n->get_attribute("channel") != n->get_attribute("_last_channel_received_from_mos"))
        send_mos_item_replace_item_channel(config_.node->get_document(), config_,
                                           make_mos_item_ids(running_order_id(playlist_node()), n), logger());
    if (config_.send_mos_video_status && name == "channel" && active_ && is_video(n)) {
        trevo::node const old_handler = find_video_handler(old_value);
        trevo::node const new_handler = find_video_handler(new_value);
        // Two channels can lead to one handler; the subscription then stays as it is. Otherwise
        // the old channel is given up before the new one is taken.
        if (old_handler != new_handler) {
            unmonitor_video(n, old_value);
            monitor_video(n, new_value);
        }
    }
}

// -- video status ---------------------------------------------------------

void mos_healthboard::on_activated() {
    // Covers a playlist that was active before this monitor began; later activations come through
    // the listener registered below.
    profile_ = text_of_child(playlist_node(), "active_profile");
    if (!profile_.empty()) {
        active_ = true;
        monitor_all_videos();
    }
    playlist_registration_ =
        ear::add_rundown_ear(config_.node->get_document(), std::make_shared<mos_rundown_ear>(weak_self()));
}

void mos_healthboard::playlist_activated(std::string const& playlist, std::string const& profile) {
    if (playlist != config_.playlist_path) return;
    // Set before the videos are monitored, since find_video_handler looks up the channel in this
    // profile.
    profile_ = profile;
    active_ = true;
    monitor_all_videos();
}

void mos_healthboard::playlist_deactivated(std::string const& playlist) {
    if (playlist != config_.playlist_path) return;
    // profile_ is kept, since each video's handler is found through it once more to unsubscribe.
    unmonitor_all_videos();
    active_ = false;
}

bool mos_healthboard::is_video(trevo::node const& n) const {
    if (n->name() == "video") return true;
    if (n->name() != "ref") return false;
    trevo::node const target = tu::follow_simple_reference(n);
    return target && target->name() == "video";
}

// Goes from the profile and channel to an execution group, then takes the first element there with
// a video child; a text of v1 in that child gives the entry /scheduler/v1. An empty channel stands
// for video_program. Null is returned when a link on the way is absent.
trevo::node mos_healthboard::find_video_handler(std::string const& channel) const {
    if (profile_.empty() || !playlist_node()) return trevo::node();
    trevo::node const root = playlist_node()->get_document().as_node();
    trevo::node const profile = tu::get_entry(root, profile_);
    if (!profile) return trevo::node();
    std::string const group_name =
        program_preview_channel_path(profile, channel.empty() ? "video_program" : channel, "video");
    // One entry below execution_groups: the channel is newsroom data and
    // never walks the tree.
    trevo::node const groups(profile->child("execution_groups"));
    trevo::node const group = groups && !group_name.empty() ? trevo::node(groups->child(group_name)) : trevo::node();
    if (!group) return trevo::node();
    for (trevo::node c(group->first_child()); c; c = trevo::node(c->next_sibling())) {
        if (c->type() != trevo::node_types::element_node) continue;
        trevo::node const video(c->child("video"));
        if (video) return tu::get_entry(root, "/scheduler/" + tu::simple_flatten(video));
    }
    return trevo::node();
}

void mos_healthboard::monitor_video(trevo::node const& video, std::string const& channel) {
    trevo::node const handler = find_video_handler(channel);
    if (!handler) {
        log(30, "Failed to get plexo_video handler for channel \"" + channel + "\" on profile \"" + profile_ +
                    "\". Status of video \"" + tu::path(video) + "\" will not be monitored.\n");
        return;
    }
    auto it = video_subscriptions_.find(handler);
    // One subscription serves all videos on a handler: the first video creates it, a second on the
    // same handler is only registered with its message.
    if (it == video_subscriptions_.end()) {
        auto provider = clip_status::get_deckstatus_provider(handler);
        if (!provider) {
            log(30, "The video handler \"" + tu::path(handler) + "\" reports no clip status. Status of video \"" +
                        tu::path(video) + "\" will not be monitored.\n");
            return;
        }
        auto message = std::make_shared<video_status_to_mos_message>(
            config_.node->get_document(), status_code_map_, playlist_node(), config_, logger());
        video_subscription s{std::make_shared<kerrow::scoped_dispose>(provider->subscribe(message)), message};
        it = video_subscriptions_.emplace(handler, std::move(s)).first;
    }
    it->second.message->register_video(video);
}

void mos_healthboard::unmonitor_video(trevo::node const& video, std::string const& channel) {
    trevo::node const handler = find_video_handler(channel);
    if (!handler) {
        log(30, "Failed to get plexo_video handler for channel \"" + channel + "\" on profile \"" + profile_ +
                    "\". Cannot stop status monitoring of video \"" + tu::path(video) + "\".\n");
        return;
    }
    auto it = video_subscriptions_.find(handler);
    if (it == video_subscriptions_.end()) {
        log(30, "Unable to stop monitoring" + tu::path(video) + " on " + tu::path(handler) + "\n");
        return;
    }
    it->second.message->unregister_video(video);
    // With two videos on a handler, the first removal leaves a count of 1 and the subscription
    // stays; the second brings 0 and lets it go.
    if (it->second.message->video_count() == 0) video_subscriptions_.erase(it);
}

void mos_healthboard::monitor_all_videos() {
    std::vector<trevo::node> const videos(video_entries_.begin(), video_entries_.end());
    for (auto const& v : videos) monitor_video(v, v->get_attribute("channel"));
}

void mos_healthboard::unmonitor_all_videos() {
    std::vector<trevo::node> const videos(video_entries_.begin(), video_entries_.end());
    for (auto const& v : videos) unmonitor_video(v, v->get_attribute("channel"));
}

} // namespace tollary::plugin::healthboard
