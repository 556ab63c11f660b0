/*
 * Turns the service's answers about one asset into progress, errors and status on the resources of
 * one playlist element. Availability updates and failures first write the handler status, then
 * look the playlist up by path in the handler's document, so a playlist deleted meanwhile ends the
 * call with at most a log line. Derived classes choose the resources through find_resource and
 * publishing_points and add their own details in update_resource. The shared registry decides
 * whether an added asset is recorded for the element or passed on as unused.
 */
#include "tarsel_core/asset_entry_availability.hpp"

#include "tarsel_core/asset_notes.hpp"
#include "tarsel_core/handler_status.hpp"

#include "cuecard/identifiers.hpp"
#include "trevo/errors.hpp"
#include "trevo/treeutil/paths.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tollary::plugin::dramsey3 {

// Truncates toward zero: a ratio of 0.375 gives 37.5 and then 37. The result -1 means that the
// derivative has no usable ratio, and update_progress leaves the status alone for it.
std::int32_t progress_percentage(published_derivative const& derivative) {
    float percent;
    try {
        percent = derivative.progress_ratio() * 100.0f;
    } catch (progress_error const&) {
        return -1;
    }
    // The service's numbers are outside input: a huge ratio saturates
    // instead of overflowing the conversion.
    constexpr float upper = 2147483648.0f; // 2^31, the first float above the range
    // The negated comparison also catches NaN, which compares false with everything and must not
    // reach the cast. A ratio of 30000000 gives 3e9 and comes back as 2147483647.
    if (!(percent < upper)) return std::numeric_limits<std::int32_t>::max();
    if (!(percent > -upper)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(percent);
}

// Does nothing while no callback is set. The callback gets a weak_item made from the item, not the
// item itself.
void unused_asset_added_mixedin::notify_unused_asset_added(schedule::item const& i, std::string const& element_path,
                                                           availability_entry_const_ptr const& entry) const {
    if (unused_asset_callback_) unused_asset_callback_(schedule::weak_item(i), element_path, entry);
}

template <class Resource>
asset_entry_availability<Resource>::asset_entry_availability(std::string playlist_path, std::string profile_path,
                                                             std::string element_path, std::string media_identifier,
                                                             std::shared_ptr<element_asset_registry> registry,
                                                             trevo::node handler, kerrow::logger_ptr logger)
    : playlist_path_(std::move(playlist_path)), profile_path_(std::move(profile_path)),
      element_path_(std::move(element_path)),
      media_identifier_(cuecard::media_identifier(std::move(media_identifier)).identifier), handler_(std::move(handler)),
      logger_(std::move(logger)), registry_(std::move(registry)) {
    // Checked once here because asset_added uses the registry without a test.
    if (!registry_) throw std::invalid_argument("An asset availability needs the element asset registry.");
    // Must come before the document is read from the handler; that document then serves every path
    // lookup of this object.
    if (!handler_) throw std::invalid_argument("An asset availability needs the handler entry.");
    document_ = handler_->get_document();
}

template <class Resource>
asset_entry_availability<Resource>::~asset_entry_availability() = default;

// Looks the path up anew on each call instead of keeping the node, so callers notice a playlist
// that has gone and must test the result for null.
template <class Resource>
trevo::node asset_entry_availability<Resource>::entry_at(std::string const& path) const {
    return trevo::treeutil::get_entry(document_.as_node(), path);
}

// Throws wrong_node_type for a null node too, so code after this call can use the node without a
// test.
template <class Resource>
void asset_entry_availability<Resource>::require_element_or_document(trevo::node const& n) {
    if (!n || (n->type() != trevo::node_types::element_node && n->type() != trevo::node_types::document_node))
        throw trevo::wrong_node_type();
}

template <class Resource>
void asset_entry_availability<Resource>::write_handler_status(int kind, std::string const& text) {
    dramsey3::write_handler_status(handler_, kind, text);
}

// The handler status is reset before anything else, so it is cleared even when the playlist is
// gone or the entry is null. A derivative whose publishing point has no resource is logged and
// noted on the playlist, and the loop goes on with the next one.
template <class Resource>
void asset_entry_availability<Resource>::availability_updated(availability_entry_const_ptr entry) {
    write_handler_status(0, "");
    trevo::node const playlist = entry_at(playlist_path_);
    if (!playlist) {
        if (logger_->should_log(95))
            logger_->stream(95) << "Could not update available progress on the element: " << element_path_
                                << ", due to the playlist: " << playlist_path_ << "has been deleted" << "\n";
        return;
    }
    if (!entry) return;
    for (derivative_ptr const derivative : entry->published_derivatives) {
        if (!derivative) continue;
        if (resource_ptr const resource = find_resource(playlist, derivative->publishing_point_id)) {
            update_progress(resource, derivative);
            update_resource(resource, derivative);
            continue;
        }
        if (logger_->should_log(20))
            logger_->stream(20) << "Could not update available progress of " << "media_id: " << media_identifier_
                                << ", " << "playlist: " << playlist_path_ << ", "
                                << "publishing_point: " << derivative->publishing_point_uri
                                << ". Received unknown publishing_point from TARSEL.";
        report_asset_error("Could not update progress of the media. Received unknown asset storage from Halvard. "
                           "Please check Halvard configuration.",
                           playlist_path_, handler_, logger_);
    }
}

// Errors are refreshed before the percentage is looked at, so a changed message gets through even
// when the progress is unknown or unchanged.
template <class Resource>
void asset_entry_availability<Resource>::update_progress(resource_ptr const& resource,
                                                         derivative_ptr const& derivative) {
    std::string retry;
    // An error outranks a warning. With the error "Disk full" and the warning "Slow" the text is
    // "Disk full - Giving up." and the warning is not shown.
    if (!derivative->error.empty())
        retry = derivative->error + " - Giving up.";
    else if (!derivative->warning.empty())
        retry = derivative->warning + " - Retrying.";
    if (retry.empty())
        resource->clear_errors();
    else
        resource->set_error(retry);

    std::int32_t const percentage = progress_percentage(*derivative);
    if (percentage == -1) return;
    cuecard::status const current = resource->get_status();
    // An equal value is not stored again, which spares the observers a notification without a
    // change.
    if (current.value == percentage) return;
    // Stores and tells the resource's observers, with the previous status.
    resource->set_status(cuecard::status(percentage, false));
    if (logger_->should_log(50))
        logger_->stream(50) << "Updated progress: " << percentage << " for " << element_path_ << " / "
                            << media_identifier_ << "\n";
}

template <class Resource>
void asset_entry_availability<Resource>::availability_failed(std::string const& reason) {
    write_handler_status(1, "Failed to retrieve availability information from Halvard.");
    report_available_error("The media's progress could not be updated. " + reason,
                           "Available progress is not updated for playlist: " + playlist_path_ +
                               ", element: " + element_path_ + ", reason: \"" + reason + "\"");
}

// Runs for an entry that the service has accepted. A null entry is only logged.
template <class Resource>
void asset_entry_availability<Resource>::asset_added(schedule::item i, availability_entry_const_ptr entry) {
    if (logger_->should_log(85))
        logger_->stream(85) << "Added asset entry to distribution bundle: " << media_identifier_ << "\n";
    if (!entry) return;
    // The registry is asked about this very object, not just the path: when the element's
    // registration is no longer this one, the entry goes to the unused-asset callback instead of
    // being recorded under the element.
    if (registry_->is_registered(element_path_, this))
        registry_->record_availability_entry(element_path_, std::move(entry));
    else
        notify_unused_asset_added(i, element_path_, entry);
}

template <class Resource>
void asset_entry_availability<Resource>::asset_not_added(std::string const& reason) {
    report_available_error("Media is not added in playlist. " + reason + ".",
                           "Asset is not added for playlist: " + playlist_path_ + ", element: " + element_path_);
}

// Puts one error on the element's resource at each publishing point; ids without a resource are
// skipped. The error text goes onto the resources, the log text only to the log.
template <class Resource>
void asset_entry_availability<Resource>::report_available_error(std::string const& error_text,
                                                                std::string const& log_text) {
    trevo::node const playlist = entry_at(playlist_path_);
    if (!playlist) {
        if (logger_->should_log(95))
            logger_->stream(95) << "Could not update available error on the element: " << element_path_
                                << ", due to the playlist: " << playlist_path_ << "has been deleted" << "\n";
        return;
    }
    require_element_or_document(playlist);
    for (std::string const& id : publishing_points()) {
        resource_ptr const resource = find_resource(playlist, id);
        if (!resource) continue;
        if (logger_->should_log(20)) logger_->stream(20) << log_text << ", for publishing_point: " << id << "\n";
        // Clearing first makes the new error replace the old ones, so repeated failures do not
        // pile up.
        resource->clear_errors();
        resource->add_error(error_text);
    }
}

// The member templates are defined in this source file, so a further resource type needs its own
// instantiation here or it will not link.
template class asset_entry_availability<cuecard::video_on_playout_server>;
template class asset_entry_availability<cuecard::image_on_playout_server>;

} // namespace tollary::plugin::dramsey3
