#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>

#include "cuecard/prepare_information.hpp"
#include "cuecard/progress.hpp"
#include "cuecard/resources.hpp"

namespace tollary::cuecard {

// A render engine handler ("plexo") or a video playout handler ("video").
enum playout_type_enum : std::int32_t { plexo = 0, video = 1 };

// Reads one word: exactly "video" gives video, any other word plexo.
std::istream& operator>>(std::istream& in, playout_type_enum& type);
// "plexo", "video", nothing for other values.
std::ostream& operator<<(std::ostream& out, playout_type_enum type);

// An image staged to a playout server, with the progress of staging it on
// one render engine.
struct image_staging_resource {
    std::shared_ptr<image_on_playout_server> image;
    progress_ptr staged_image;

    friend bool operator<(image_staging_resource const& a, image_staging_resource const& b) {
        return std::tie(a.image, a.staged_image) < std::tie(b.image, b.staged_image);
    }
};

using clip_set = std::set<video_clip_asset>;
using image_staging_set = std::set<image_staging_resource>;

// Which progresses a playlist entry needs on the playout handlers.
class progress_set_provider {
public:
    progress_set_provider() = default;
    progress_set_provider(progress_set_provider const&) = default;
    progress_set_provider& operator=(progress_set_provider const&) = default;
    virtual ~progress_set_provider();

    virtual progress_set get_progress_set(std::string const& channel, clip_set const& clips,
                                          playout_type_enum type) = 0;
    virtual image_staging_set acquire_image_staging_resource(std::set<std::string> const& images,
                                                             std::string const& channel) = 0;
    virtual image_staging_set acquire_image_staging_resource(std::set<std::string> const& images) = 0;
    virtual std::string get_program_channel(std::string const& word) const = 0;
    virtual std::string get_profile_path() const = 0;
};

} // namespace tollary::cuecard
