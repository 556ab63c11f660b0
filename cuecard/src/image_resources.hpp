#pragma once

// What an entry's images need, for one update: the images on the render
// engines (loaded), and before that the staged or HTTP-watched copies of
// image URLs (available). Configuration faults become error progresses.

#include <memory>
#include <set>
#include <string>

#include "cuecard/prepare_information.hpp"
#include "cuecard/progress_set_provider.hpp"
#include "cuecard/resources.hpp"
#include "trevo/node.hpp"

namespace tollary::cuecard {

class image_resources {
public:
    image_resources(trevo::weak_node const& entry, resource_targets const& images,
                    std::shared_ptr<progress_set_provider> const& provider, std::string const& channel);

    image_staging_set staging_resources; // held to keep them registered
    std::set<std::shared_ptr<http_resource>> http_resources;
    std::set<std::string> image_urls;
    progress_set available_progresses;
    progress_set loaded_progresses;

private:
    void add_error_progress(std::string const& text);
};

} // namespace tollary::cuecard
