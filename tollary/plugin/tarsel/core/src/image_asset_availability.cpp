#include "tarsel_core/image_asset_availability.hpp"

#include "tarsel_core/asset_notes.hpp"

#include "cuecard/identifiers.hpp"

namespace tollary::plugin::dramsey3 {

image_asset_availability::image_asset_availability(std::string playlist_path, std::string profile_path,
                                                   std::string element_path, std::string media_identifier,
                                                   std::shared_ptr<element_asset_registry> registry,
                                                   trevo::node handler, kerrow::logger_ptr logger)
    : asset_entry_availability(std::move(playlist_path), std::move(profile_path), std::move(element_path),
                               std::move(media_identifier), std::move(registry), std::move(handler),
                               std::move(logger)) {}

void image_asset_availability::asset_entry_updated(std::string const&) {}

void image_asset_availability::asset_entry_failed(std::string const&) {}

std::set<std::string> image_asset_availability::publishing_points() {
    return image_publishing_point_ids(profile_path(), document(), logger());
}

image_asset_availability::resource_ptr image_asset_availability::find_resource(trevo::node const& playlist,
                                                                             std::string const& publishing_point_id) {
    require_element_or_document(playlist);
    try {
        return cuecard::get_image_asset(playlist, cuecard::device_identifier(publishing_point_id), media_identifier());
    } catch (cuecard::invalid_identifier const&) {
        return nullptr;
    }
}

void image_asset_availability::update_resource(resource_ptr const& resource, derivative_ptr const& derivative) {
    resource->set_image_identifier(document(), derivative->image_uuid);
}

} // namespace tollary::plugin::dramsey3
