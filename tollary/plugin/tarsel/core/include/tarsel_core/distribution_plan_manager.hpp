#pragma once
// Which playlists a tarsel handler transfers media for: each activation of
// a playlist for a profile gets a plan document naming the profile's
// publishing points and an entry manager for the pair, subscribed to the
// playlist's element events; deactivation (and the manager's end)
// withdraws it, deleting its plan entry on the service. Registered as a
// rundown_ear of the handler's document by the handler's actor. Engine
// thread.
//
// A pair activated again while monitored withdraws its earlier entry
// manager first, so no plan is left behind on the service.

#include "tarsel_core/distribution_plan_document.hpp"
#include "tarsel_core/distribution_plan_entry_manager.hpp"

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "rundown_ear/listeners.hpp"
#include "trevo/node.hpp"

#include <map>
#include <memory>
#include <string>

namespace tollary::plugin::dramsey3 {

class distribution_plan_manager : public rundown_ear::rundown_ear {
public:
    // Reads `publish_media_type` (made "video" when missing or empty);
    // std::runtime_error "Invalid publish_media_type configuration. It
    // should be either \"video\" or \"image\"." for any other value.
    distribution_plan_manager(plan_document_factory factory, trevo::node handler,
                              kerrow::weak_task_serializer serializer, std::weak_ptr<kerrow::asyncore> loop,
                              kerrow::logger_ptr logger);
    ~distribution_plan_manager() override;

    void playlist_activated(schedule::item i, ::tollary::plugin::rundown_ear::playlist_event_publisher& publisher,
                            std::string const& playlist, std::string const& profile) override;
    void playlist_deactivated(schedule::item i, std::string const& playlist, std::string const& profile) override;

    std::string const& publish_media_type() const noexcept { return media_type_; }
    // The monitored pairs, "playlist:profile".
    std::map<std::string, plan_entry_manager_ptr> const& entry_managers() const noexcept { return managers_; }

private:
    void activate(schedule::item i, ::tollary::plugin::rundown_ear::playlist_event_publisher& publisher, std::string const& playlist,
                  std::string const& profile);

    plan_document_factory factory_;
    trevo::node handler_;
    std::map<std::string, plan_entry_manager_ptr> managers_;
    kerrow::logger_ptr logger_;
    kerrow::weak_task_serializer serializer_;
    std::weak_ptr<kerrow::asyncore> loop_;
    std::string media_type_;
};

} // namespace tollary::plugin::dramsey3
