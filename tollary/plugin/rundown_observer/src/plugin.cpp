// The rundown_observer actor: "activate" marks a playlist active for a
// profile and starts its monitor; "deactivate", or the removal of the
// playlist node, ends it. One actor keeps every active playlist, keyed by
// the playlist's absolute path.

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/noncopyable.hpp>

#include "cuecard/command_receiver.hpp"
#include "cuecard/handler_resources.hpp"
#include "element_library/element_collection.hpp"
#include "element_library/element_factory.hpp"
#include "kerrow/log/logger.hpp"
#include "routebells/notifier.hpp"
#include "rundown_observer/pl_mon.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/sequencer.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::rundown_observer {

namespace tu = trevo::treeutil;

// The table holds the lasting share of each controller; deactivate and the disconnect callback
// take a second one while they work, because the table's share is dropped during the call.
class rundown_observer : public schedule::actor_impl {
public:
    rundown_observer(schedule::sequencer const& engine, trevo::node const& settings)
        : actor_impl(settings), logger_(engine.get_logger(settings)) {
        // log() and the logger context use logger_ without a null check, so a fallback is needed
        // here.
        if (!logger_) logger_ = std::make_shared<kerrow::line_logger>("rundown_observer");
    }

    // logger_ is declared after active_ and would be destroyed before it; clearing here ends the
    // controllers while all members still exist. This path does not go through controller::stop,
    // so it makes no call to the monitor's stop.
    ~rundown_observer() override { active_.clear(); }

    void pre(schedule::item i) override { i.move_to_run_queue(); }

    void run(schedule::item i) override {
        kerrow::scoped_logger_context context(logger_);
        auto const action = schedule::get_string(i, "action");
        auto const playlist_text = schedule::get_string(i, "playlist");
        if (playlist_text.empty()) {
            log(20, "No playlist given as context, aborting.\n");
            return;
        }
        // The text is resolved from the item's own element, so a relative path depends on where
        // the command stands. An action other than the two below is ignored without a log entry.
        auto playlist = tu::get_entry(i.element(), playlist_text);
        if (!playlist) {
            log(20, "Playlist '" + playlist_text + "' does not exist.\n");
            return;
        }
        if (action == "activate")
            activate(playlist, i);
        else if (action == "deactivate")
            deactivate(playlist);
    }

private:
    // Ties the playlist's active_profile entry, its disconnect notifier and its monitor to one
    // lifetime. It must be owned by a shared_ptr, since playlist_disconnected calls
    // shared_from_this.
    class controller : public std::enable_shared_from_this<controller>, boost::noncopyable {
    public:
        controller(trevo::node playlist, std::function<void(std::string const&)> on_removed,
                   std::unique_ptr<pl_mon> monitor, std::string const& profile)
            : path_(tu::path(playlist)), playlist_(std::move(playlist)), on_removed_(std::move(on_removed)),
              monitor_(std::move(monitor)) {
            set_active_profile(profile);
        }

        // Also runs after stop(), when the monitor is already gone and the profile text is just
        // emptied again. The notifier is dropped before the monitor, so no disconnect callback
        // arrives while the monitor is being destroyed.
        ~controller() {
            clear_active_profile();
            disconnect_notifier_.reset();
            monitor_.reset();
        }

        pl_mon& monitor() const { return *monitor_; }

        // Ends the monitor with its deactivation step, which the destructor alone does not do.
        // monitor_ is null afterwards, so monitor() must not be called again.
        void stop() {
            clear_active_profile();
            if (monitor_) monitor_->stop();
            monitor_.reset();
        }

    private:
        void set_active_profile(std::string const& profile) {
            auto entry = tu::acquire_entry(playlist_, "active_profile");
            entry->set_attribute("backing", "transient");
            tu::set_simple_text(entry, profile);
            // The callback holds a plain this pointer, which is valid because the notifier is a
            // member and is reset in the destructor.
            disconnect_notifier_ = trevo::routebells::on_disconnect(playlist_, [this] { playlist_disconnected(); });
        }

        void clear_active_profile() {
            if (auto entry = tu::get_entry(playlist_, "active_profile")) tu::set_simple_text(entry, "");
        }

        void playlist_disconnected() {
            // The table's share goes in on_removed; this one lasts the call.
            auto self = shared_from_this();
            // Must come before stop(), which resets monitor_.
            if (monitor_) monitor_->playlist_node_removed();
            stop();
            auto const path = path_;
            on_removed_(path);
        }

        // Taken while the playlist is still in the tree, because it is the key for erasing the
        // table entry once the node has been removed.
        std::string path_;
        trevo::node playlist_;
        std::function<void(std::string const&)> on_removed_;
        std::unique_ptr<pl_mon> monitor_;
        trevo::routebells::notifier disconnect_notifier_;
    };

    void log(int level, std::string const& text) const {
        if (logger_->should_log(level)) logger_->write(level, text);
    }

    void show_all_elements(trevo::node const& playlist) {
        if (auto collection = create_element_collection(playlist, logger_)) collection->reset_iteration();
    }

    void activate(trevo::node const& playlist, schedule::item const& i) {
        auto const path = tu::path(playlist);
        auto const profile = schedule::get_string(i, "profile");
        log(50, "Activating playlist: " + path + " for profile: " + profile + "\n");
        // This test precedes the profile checks: activating an active playlist for another profile
        // changes nothing, and the first profile stays until a deactivate. All checks come before
        // the tree is modified.
        if (active_.count(path)) {
            log(20, "Playlist '" + path + "' is already active.\n");
            return;
        }
        if (profile.empty()) {
            log(20, "No profile given as context, aborting.\n");
            return;
        }
        auto profile_node = tu::get_entry(i.element(), profile);
        if (!profile_node) {
            log(20, "Profile '" + profile + "' does not exist.\n");
            return;
        }
        show_all_elements(playlist);
        // Messages from an earlier activation are removed before the new monitor can add its own.
        for (auto const* name : {"errors", "notifications"})
            if (auto child = tu::find_child_element(playlist, name)) playlist->remove_child(child);
        auto resources = std::make_shared<cuecard::get_resources_for_plexo_handlers>(
            profile_node, profile_node->get_document(), path, logger_);
        // Same item, but with the playlist as its element: the manager takes its playlist from
        // there.
        schedule::item monitor_item(i, playlist);
        auto monitor = std::make_unique<pl_mon>(playlist->get_document(), monitor_item, logger_, resources,
                                                monitor_operations_enabled());
        // The unique_ptr is moved into the controller below, but the monitor itself stays where it
        // is, so this reference remains valid.
        auto& started = *monitor;
        auto c = std::make_shared<controller>(
            playlist, [this](std::string const& p) { remove_controller(p); }, std::move(monitor), profile);
        // By now active_profile is written, so it can be read during the start. If start throws, c
        // is destroyed, which empties active_profile again, and the table gets no entry.
        started.start(i, profile);
        active_[path] = std::move(c);
    }

    void deactivate(trevo::node const& playlist) {
        auto const path = tu::path(playlist);
        log(50, "Deactivating playlist: " + path + "\n");
        show_all_elements(playlist);
        auto found = active_.find(path);
        if (found == active_.end()) {
            log(20, "Playlist '" + path + "' is not active.\n");
        } else {
            // The local share keeps the controller alive once its entry is erased. Erasing first
            // means the playlist no longer counts as active while stop() runs.
            auto c = found->second;
            active_.erase(found);
            c->stop();
        }
        // Done even when the playlist was not active.
        cuecard::clear_playlist_last_taken_element(playlist);
    }

    void remove_controller(std::string const& path) { active_.erase(path); }

    // Off unless configured. Case is ignored, so "Enable" turns it on, but "yes" or "true" does
    // not.
    bool monitor_operations_enabled() const {
        auto n = configuration() ? tu::get_entry(configuration(), "monitor_operations") : trevo::node();
        if (!n) return false;
        auto upper = [](std::string s) {
            // The unsigned char parameter matters: std::toupper is undefined for negative values
            // other than EOF.
            std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
            return s;
        };
        return upper(tu::simple_flatten(n)) == "ENABLE";
    }

    // The key is the node's path, not the command's text, so different relative texts for one
    // playlist meet in the same entry.
    std::map<std::string, std::shared_ptr<controller>> active_;
    kerrow::logger_ptr logger_;
};

} // namespace tollary::plugin::rundown_observer

namespace {

using namespace tollary;

// The same name links the actor, its handler and its initialization, so a rename has to be made in
// all of these calls.
plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("rundown_observer",
               plugin::make_actor_handler<plugin::rundown_observer::rundown_observer>("rundown_observer"))
        .handler("rundown_observer", "rundown_observer")
        .initialize_actor("rundown_observer", "rundown_observer");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
