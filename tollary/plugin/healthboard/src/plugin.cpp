// The healthboard actor: an item's variables start or stop the status
// monitoring of a playlist. "mos" starts (or, with `deactivate` "yes",
// stops) a MOS monitor; "tov" and "dm" start a status-bus monitor. Each
// monitor is the actor data of a sub-item of the requesting item for the
// playlist and ends with it; the actor only remembers the MOS ones.

#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "healthboard/configuration.hpp"
#include "healthboard/mos_healthboard.hpp"
#include "healthboard/tov_healthboard.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::healthboard {

namespace tu = trevo::treeutil;

namespace {

void log(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level)) logger->write(level, text);
}

// Asks for more than existence: a sub-item that is still referenced but no longer active counts as
// ended.
bool is_item_alive(schedule::weak_item const& w) { return w.lock().is_active(); }

} // namespace

// Returns the playlist only if it has an "elements" child; otherwise logs which check failed at
// level 20 and returns null, which makes activate refuse the request.
trevo::node find_playlist_node(std::string const& path, trevo::document const& doc,
                               kerrow::logger_ptr const& logger) {
    if (path.empty()) {
        log(logger, 20, "Failed to monitor playlist. The 'playlist_path' variable was empty.\n");
        return trevo::node();
    }
    trevo::node const playlist = tu::get_entry(doc.as_node(), path);
    if (!playlist) {
        log(logger, 20, "Failed to monitor playlist. Couldn't obtain playlist node with path: '" + path + "'.\n");
        return trevo::node();
    }
    if (!playlist->child("elements")) {
        log(logger, 20,
            "Failed to monitor playlist. Couldn't obtain the playlist node's 'elements' child with path: '" + path +
                "/elements' due to invalid playlist format.\n");
        return trevo::node();
    }
    return playlist;
}

// One instance serves many requests. What it carries from one to the next is the map of MOS
// monitors and the flag for a pending cleanup; the monitors themselves belong to their sub-items.
class healthboard : public schedule::actor_impl {
public:
    healthboard(schedule::sequencer const& engine, trevo::node const& settings)
        : actor_impl(settings), logger_(engine.get_logger(settings)), settings_(settings), engine_(engine) {
        // Guarantees a logger, which start_mos relies on when it calls logger_ without a null
        // test.
        if (!logger_) logger_ = std::make_shared<kerrow::line_logger>("healthboard");
    }

    void pre(schedule::item i) override { i.move_to_run_queue(); }

    void run(schedule::item i) override {
        // The comparison is case-sensitive, and an unknown type such as "MOS" is ignored without a
        // log line.
        std::string const type = i.variable("type");
        if (type == "mos") {
            if (i.variable("deactivate") == "yes")
                stop_mos(i);
            else
                start_mos(i);
            // One pass through post() cleans the whole map, so while one item is waiting for it,
            // further MOS requests don't queue another.
            if (!post_pending_) {
                post_pending_ = true;
                i.move_to_post_queue();
            }
        } else if (type == "tov" || type == "dm") {
            start_tov(i);
        }
    }

    void post(schedule::item) override {
        // Cleared so that the next MOS request can ask for a cleanup again.
        post_pending_ = false;
        // Forgets monitors that ended by themselves, for instance with their playlist. erase()
        // returns the next iterator, so the loop goes on safely after a removal.
        for (auto it = monitored_playlists_.begin(); it != monitored_playlists_.end();)
            it = is_item_alive(it->second) ? std::next(it) : monitored_playlists_.erase(it);
    }

    // config is taken by reference because activate stores the new sub-item in it, where start_mos
    // picks it up.
    bool activate_mos_monitor(schedule::item i, mos_monitoring_configuration& config) {
        if (!config.complete()) return incomplete(config.playlist_path);
        return activate<mos_healthboard>(i, config);
    }
    bool activate_tov_monitor(schedule::item i, tov_monitoring_configuration& config) {
        if (!config.complete()) return incomplete(config.playlist_path);
        return activate<tov_healthboard>(i, config);
    }
    bool activate_mos(schedule::item i, mos_monitoring_configuration& config) { return activate_mos_monitor(i, config); }
    // A "dm" configuration goes through the same path and gets the same monitor type as a "tov"
    // one.
    bool activate_dm(schedule::item i, dm_monitoring_configuration& config) { return activate_tov_monitor(i, config); }

private:
    bool incomplete(std::string const& path) {
        log(logger_, 20,
            "Failed to activate healthboard on playlist with path: '" + path + "' due to missing item variables.\n");
        return false;
    }

    template <class Monitor, class Config>
    bool activate(schedule::item const& i, Config& config) {
        trevo::node const playlist = find_playlist_node(config.playlist_path, i.element()->get_document(), logger_);
        if (!playlist) return false;
        // The order matters: the monitor's constructor is given the configuration with the
        // sub-item already in it, and the sub-item takes hold of the monitor as its actor data
        // before monitoring begins.
        config.item = i.subitem(playlist);
        auto monitor = std::make_shared<Monitor>(config, engine_.get_task_serializer(), logger_);
        config.item.set_actor_data(monitor);
        monitor->activate(config.item, config.playlist_path);
        log(logger_, 50, "Started monitoring '" + config.playlist_path + "'.\n");
        return true;
    }

    void start_mos(schedule::item const& i) {
        std::string const path = i.variable("playlist_path");
        // The key is the path exactly as written in the request. A live entry refuses the start; a
        // stale one, not yet removed by post(), is erased so that the playlist can be monitored
        // again.
        if (auto it = monitored_playlists_.find(path); it != monitored_playlists_.end()) {
            if (is_item_alive(it->second)) {
                log(logger_, 30, "'" + path + "' is already monitored.\n");
                return;
            }
            monitored_playlists_.erase(it);
        }
        mos_monitoring_configuration config;
        config.node = settings_;
        config.playlist_path = path;
        config.actor_type = i.variable("actor_type");
        // The playlist is looked up here just for its ids. If it isn't found, the item's variables
        // are used, and activate reports the bad path later.
        if (trevo::node const entry = path.empty() ? trevo::node() : tu::get_entry(i.element(), path)) {
            config.mos_id = entry->get_attribute("ext_mosid");
            config.ncs_id = entry->get_attribute("ext_ncsid");
        }
        // The ids are taken as a pair: with ext_mosid "pl.mos" but no ext_ncsid, both come from
        // the item, so ids from two sources are never mixed.
        if (config.mos_id.empty() || config.ncs_id.empty()) {
            config.mos_id = i.variable("mos_id");
            config.ncs_id = i.variable("ncs_id");
        }
        config.use_utc = i.variable("use_utc") == "yes";
        config.send_mos_item_replace = i.variable("send_mos_item_replace") == "yes";
        config.send_mos_video_status = i.variable("send_mos_video_status") == "yes";
        if (!activate_mos_monitor(i, config)) return;
        // Recorded only after a successful start, and weakly, so the map doesn't keep an ended
        // sub-item alive.
        monitored_playlists_[path] = schedule::weak_item(config.item);
        // Tested here so that the text isn't put together when nobody logs at this level.
        if (logger_->should_log(95)) {
            std::ostringstream s;
            s << "MOS Monitoring configurations:\n"
              << "    playlist_path: " << path << "'\n"
              << "    actor_type: " << config.actor_type << "'\n"
              << "    mos_id: " << config.mos_id << "'\n"
              << "    ncs_id: " << config.ncs_id << "'\n"
              << "    use_utc: " << config.use_utc << "'\n"
              << "    send_mos_item_replace: " << config.send_mos_item_replace << "'\n"
              << "    send_mos_video_status: " << config.send_mos_video_status << "'\n";
            logger_->write(95, s.str());
        }
    }

    void stop_mos(schedule::item const& i) {
        std::string const path = i.variable("playlist_path");
        auto it = monitored_playlists_.find(path);
        // Stopping a playlist that isn't monitored is silently accepted.
        if (it == monitored_playlists_.end()) return;
        // The monitor may have ended already; its entry is removed and the stop logged all the
        // same.
        if (schedule::item sub = it->second.lock()) sub.deactivate();
        monitored_playlists_.erase(it);
        log(logger_, 50, "Stopped monitoring '" + path + "'.\n");
    }

    // Keeps no record of the monitor, so there is no "already monitored" test as in start_mos. The
    // configuration is logged even when the activation was refused, which helps to see the
    // variable that was missing.
    void start_tov(schedule::item const& i) {
        tov_monitoring_configuration config;
        config.playlist_path = i.variable("playlist_path");
        config.device_name = i.variable("device_name");
        activate_tov_monitor(i, config);
        log(logger_, 95,
            "TOV Monitoring configurations:\n    playlist_path: " + config.playlist_path +
                "'\n    device_name: " + config.device_name + "'\n");
    }

    kerrow::logger_ptr logger_;
    trevo::node settings_;
    schedule::sequencer engine_;
    // Playlist path to the sub-item of its MOS monitor. An entry can outlive its monitor until
    // post(), a new start or a stop removes it, so test is_item_alive before relying on one.
    std::map<std::string, schedule::weak_item> monitored_playlists_;
    bool post_pending_ = false;
};

} // namespace tollary::plugin::healthboard

namespace {

using namespace tollary;

// Ties the name "healthboard" to the actor class above, as actor, as handler and for
// initialization.
plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("healthboard", plugin::make_actor_handler<plugin::healthboard::healthboard>("healthboard"))
        .handler("healthboard", "healthboard")
        .initialize_actor("healthboard", "healthboard");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
