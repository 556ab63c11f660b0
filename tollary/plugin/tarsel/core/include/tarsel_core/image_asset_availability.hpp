#pragma once
// One image of one element: the asset availability over image resources,
// with the service's image id handed to the playlist-entry library as the
// staged image. Images have no asset entry to follow.

#include "tarsel_core/asset_entry_availability.hpp"

#include "cuecard/resources.hpp"

#include <memory>
#include <string>

namespace tollary::plugin::dramsey3 {

class image_asset_availability : public asset_entry_availability<cuecard::image_on_playout_server> {
public:
    // The media identifier is the image's URL as the entry uses it.
    image_asset_availability(std::string playlist_path, std::string profile_path, std::string element_path,
                             std::string media_identifier, std::shared_ptr<element_asset_registry> registry,
                             trevo::node handler, kerrow::logger_ptr logger);

    // Nothing: images have no asset entry.
    void asset_entry_updated(std::string const& xml) override;
    void asset_entry_failed(std::string const& reason) override;
    std::set<std::string> publishing_points() override;
    resource_ptr find_resource(trevo::node const& playlist, std::string const& publishing_point_id) override;
    // The derivative's image id as the staged image (an empty one changes
    // nothing).
    void update_resource(resource_ptr const& resource, derivative_ptr const& derivative) override;
};

} // namespace tollary::plugin::dramsey3
