#pragma once
// One media asset of one element of a monitored playlist, as the service
// reports it: each availability report sets, per publishing point, the
// percentage and the retry text of the asset's resource in the
// playlist-entry library (which gathers them into the entry's
// `available`); failures reach the asset's resources on every publishing
// point of the profile, the handler's `status` and the playlist's error
// notes. The object keeps no state between calls. Engine thread (the
// receivers and monitors post every call to the main task serializer).
//
// The resource type is cuecard::video_on_playout_server (clips) or
// cuecard::image_on_playout_server (images); the two derived classes
// supply what depends on it.

#include "tarsel_core/asset_entry_observer.hpp"
#include "tarsel_core/element_asset_registry.hpp"
#include "tarsel_core/published_derivative.hpp"

#include "cuecard/resources.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace tollary::plugin::dramsey3 {

// The percentage of a progress ratio: times 100 in single precision,
// truncated toward zero, saturated at the int range; -1 when the
// derivative has no usable ratio.
std::int32_t progress_percentage(published_derivative const& derivative);

// Holds the callback that deletes an availability entry the service
// created after its element stopped wanting it.
class unused_asset_added_mixedin {
public:
    using unused_asset_callback = std::function<void(schedule::weak_item, std::string const& element_path,
                                                     availability_entry_const_ptr entry)>;

    void set_unused_asset_callback(unused_asset_callback callback) { unused_asset_callback_ = std::move(callback); }
    // Calls the callback (when set) with a weak form of the item.
    void notify_unused_asset_added(schedule::item const& i, std::string const& element_path,
                                   availability_entry_const_ptr const& entry) const;

private:
    unused_asset_callback unused_asset_callback_;
};

template <class Resource>
class asset_entry_availability : public asset_entry_observer, public unused_asset_added_mixedin {
public:
    using resource_ptr = std::shared_ptr<Resource>;
    using derivative_ptr = std::shared_ptr<published_derivative const>;

    // Paths are absolute tree paths of the handler node's document.
    // cuecard::empty_identifier for an empty media identifier;
    // std::invalid_argument without a registry or handler node.
    asset_entry_availability(std::string playlist_path, std::string profile_path, std::string element_path,
                             std::string media_identifier, std::shared_ptr<element_asset_registry> registry,
                             trevo::node handler, kerrow::logger_ptr logger);
    ~asset_entry_availability() override;

    // `status` "good: "; then each derivative in turn on its publishing
    // point's resource (update_progress, update_resource). A publishing
    // point without a resource of this media is logged (level 20) and
    // noted in the playlist. A deleted playlist: a level-95 line only.
    void availability_updated(availability_entry_const_ptr entry) override;
    // `status` "error: Failed to retrieve availability information from
    // Halvard."; "The media's progress could not be updated. " + reason on
    // the asset's resources.
    void availability_failed(std::string const& reason) override;
    // Recorded in the registry while the element still wants the asset;
    // otherwise handed to the unused-asset callback.
    void asset_added(schedule::item i, availability_entry_const_ptr entry) override;
    // "Media is not added in playlist. " + reason + "." on the asset's
    // resources; `status` is left alone.
    void asset_not_added(std::string const& reason) override;

    // The Atom ids of the profile's publishing points of this media type.
    virtual std::set<std::string> publishing_points() = 0;
    // This media's resource on that publishing point, null when there is
    // none. trevo::wrong_node_type for a node that is neither an element
    // nor a document.
    virtual resource_ptr find_resource(trevo::node const& playlist, std::string const& publishing_point_id) = 0;
    // What the derivative tells the resource beyond progress and errors.
    virtual void update_resource(resource_ptr const& resource, derivative_ptr const& derivative) = 0;

    std::string const& playlist_path() const noexcept { return playlist_path_; }
    std::string const& profile_path() const noexcept { return profile_path_; }
    std::string const& element_path() const noexcept { return element_path_; }
    std::string const& media_identifier() const noexcept { return media_identifier_; }

protected:
    // The retry text (error + " - Giving up.", else warning + " -
    // Retrying.") as the resource's only error, or no errors; then the
    // percentage as its status when it differs (notifying its observers,
    // logged at level 50).
    void update_progress(resource_ptr const& resource, derivative_ptr const& derivative);
    // The error text on this media's resource of every publishing point of
    // the profile, each logged (level 20) with the log text.
    void report_available_error(std::string const& error_text, std::string const& log_text);
    // The handler's `status` (see write_handler_status).
    void write_handler_status(int kind, std::string const& text);

    trevo::node const& handler() const noexcept { return handler_; }
    trevo::document const& document() const noexcept { return document_; }
    kerrow::logger_ptr const& logger() const noexcept { return logger_; }
    // The entry at an absolute path of the document, or null.
    trevo::node entry_at(std::string const& path) const;
    // trevo::wrong_node_type unless the node is an element or a document.
    static void require_element_or_document(trevo::node const& n);

private:
    std::string playlist_path_;
    std::string profile_path_;
    std::string element_path_;
    std::string media_identifier_;
    trevo::node handler_;
    trevo::document document_;
    kerrow::logger_ptr logger_;
    std::shared_ptr<element_asset_registry> registry_;
};

extern template class asset_entry_availability<cuecard::video_on_playout_server>;
extern template class asset_entry_availability<cuecard::image_on_playout_server>;

} // namespace tollary::plugin::dramsey3
