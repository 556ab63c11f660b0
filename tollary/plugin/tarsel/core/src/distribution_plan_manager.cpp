/*
 * Keeps one distribution_plan_entry_manager for a playlist and profile pair while that pair is
 * active. An activation checks the configuration, has the factory make a plan document, fills it
 * with the profile's publishing points, starts the creation on the service and subscribes the new
 * manager to the playlist's events. Deactivation, a repeated activation and the destructor take
 * the manager out of the map and withdraw it. A configuration that can't work ends as a warning on
 * the playlist, with no manager made.
 */
#include "tarsel_core/distribution_plan_manager.hpp"

#include "tarsel_core/asset_notes.hpp"
#include "tarsel_core/expire_time_update.hpp"
#include "tarsel_core/http_client.hpp"

#include "cuecard/handler_resources.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

#include <stdexcept>

namespace tollary::plugin::dramsey3 {

namespace tu = trevo::treeutil;

namespace {

// Without a handler, or without the setting, the type is "video". The comparison is exact, so
// "Video" throws, and as this runs in the constructor's initializers, no manager comes into being
// with another type.
std::string read_media_type(trevo::node const& handler) {
    std::string const type = handler ? tu::acquire_child_element_text(handler, "publish_media_type", "video") : "video";
    if (type != "video" && type != "image")
        throw std::runtime_error(
            "Invalid publish_media_type configuration. It should be either \"video\" or \"image\".");
    return type;
}

} // namespace

// read_media_type gets the member and not the parameter, which has been moved from by then.
// Members are initialized in the order the class declares them, so handler_ must stay declared
// before media_type_.
distribution_plan_manager::distribution_plan_manager(plan_document_factory factory, trevo::node handler,
                                                     kerrow::weak_task_serializer serializer,
                                                     std::weak_ptr<kerrow::asyncore> loop, kerrow::logger_ptr logger)
    : factory_(std::move(factory)), handler_(std::move(handler)), logger_(std::move(logger)),
      serializer_(std::move(serializer)), loop_(std::move(loop)), media_type_(read_media_type(handler_)) {}

distribution_plan_manager::~distribution_plan_manager() {
    if (logger_->should_log(80)) logger_->stream(80) << "Distribution plan manager is destroyed.";
    // There is no caller's item to use here, so the withdrawals get one of their own, bound to the
    // engine's serializer.
    schedule::item const i(serializer_, handler_);
    // Moved to a local first, so the loop runs over a map that nothing else can reach or change.
    auto managers = std::move(managers_);
    for (auto& [key, manager] : managers) manager->withdraw_plan_entry(i);
}

// A dramsey3_error means this playlist can't be served and becomes a log line and a warning; other
// exceptions pass through to the caller.
void distribution_plan_manager::playlist_activated(schedule::item i, ::tollary::plugin::rundown_ear::playlist_event_publisher& publisher,
                                                   std::string const& playlist, std::string const& profile) {
    kerrow::scoped_logger_context context(logger_);
    try {
        activate(std::move(i), publisher, playlist, profile);
    } catch (dramsey3_error const& e) {
        if (logger_->should_log(30))
            logger_->stream(30) << "Will not monitor " << media_type_ << " media in playlist: " << playlist
                                << ", given profile: " << profile << " for transfer to TARSEL.\nReason: " << e.what()
                                << "\n";
        report_asset_warning("No " + media_type_ + " media will be transferred for profile \"" +
                                 last_path_component(profile) + "\". Reason: " + e.what() +
                                 " Please make sure that the tarsel actor is enabled and a valid \"asset storage\" "
                                 "has been configured for each output channel in the profile.",
                             playlist, handler_, logger_);
    }
}

// The checks that throw stand before the earlier manager is withdrawn, so an activation refused
// for its configuration leaves a plan already running for the same pair untouched.
void distribution_plan_manager::activate(schedule::item i, ::tollary::plugin::rundown_ear::playlist_event_publisher& publisher,
                                         std::string const& playlist, std::string const& profile) {
    trevo::document const document = handler_->get_document();
    if (media_type_ == "image" && document.as_node()->get_component("assetpoll"))
        throw dramsey3_error("Found conflict configurations. Both tarsel actor for image and assetpoll actor are "
                             "enabled.");
    distribution_plan_document_ptr const plan = factory_();
    trevo::node const profile_node = tu::get_entry(document.as_node(), profile);
    cuecard::get_resources_for_plexo_handlers resources(profile_node, document, "", logger_);
    std::vector<std::string> points;
    if (media_type_ == "video")
        for (auto const& p : resources.get_video_publishing_points()) points.push_back(p.uri);
    else
        for (auto const& p : resources.get_image_publishing_points()) points.push_back(p.uri);
    // The list holds points of the configured media type alone: a profile with video storages but
    // no image storage still fails here when the type is "image".
    if (points.empty()) throw dramsey3_error("No asset storages defined, cannot initiate transfer of media.");
    for (std::string const& uri : points) plan->add_publishing_point(uri);

    // playlist_deactivated builds its key the same way, and the two must stay alike or the manager
    // is not found: playlist "/p" with profile "/q" gives "/p:/q".
    std::string const key = playlist + ":" + profile;
    if (auto earlier = managers_.find(key); earlier != managers_.end()) {
        // Activated again without a deactivation: the earlier plan goes.
        plan_entry_manager_ptr const previous = std::move(earlier->second);
        managers_.erase(earlier);
        // Withdrawn after it has left the map; the local pointer keeps it alive through the call.
        previous->withdraw_plan_entry(i);
    }

    auto manager = std::make_shared<distribution_plan_entry_manager>(playlist, profile, media_type_, handler_,
                                                                     serializer_, loop_, logger_);
    // Neither a child of the activation item nor an item of the handler's
    // actor: a deactivation right away, or the handler's withdrawal, would
    // cancel a creation the service may already have made, leaving a plan
    // that nobody deletes. Bound to the engine's serializer only, the
    // creation runs to its answer and a plan that comes late is deleted at
    // once.
    schedule::item const plan_item(serializer_, handler_);
    // The subscription may report elements before the service has answered; the manager queues
    // them until its plan arrives. It enters the map last, so an exception from the creation or
    // the subscription leaves no entry behind.
    plan->create_plan_entry(plan_item, manager);
    manager->set_subscription(publisher.add_listener(manager));
    managers_[key] = manager;
    if (logger_->should_log(50))
        logger_->stream(50) << "Monitoring " << media_type_ << " media in playlist: " << playlist
                            << ", given profile: " << profile << " for transfer to TARSEL.\n";
}

// A missing key is a normal case, for example after an activation refused for lack of storages,
// and is just logged.
void distribution_plan_manager::playlist_deactivated(schedule::item i, std::string const& playlist,
                                                     std::string const& profile) {
    kerrow::scoped_logger_context context(logger_);
    if (logger_->should_log(50))
        logger_->stream(50) << "Deactivated playlist: " << playlist << ", for profile: " << profile << "\n";
    auto it = managers_.find(playlist + ":" + profile);
    if (it == managers_.end()) {
        if (logger_->should_log(30))
            logger_->stream(30) << "Distribution plan entry will not be deleted for: " << playlist
                                << ", given profile: " << profile << " since it was not created completely.\n";
        return;
    }
    // Moving the pointer out before the erase keeps the manager alive for the withdrawal that
    // follows.
    plan_entry_manager_ptr const manager = std::move(it->second);
    managers_.erase(it);
    manager->withdraw_plan_entry(i);
}

} // namespace tollary::plugin::dramsey3
