#pragma once
// One published copy of a media asset on a publishing point of the media
// asset service, as an availability entry reports it.

#include <memory>
#include <stdexcept>
#include <string>

namespace tollary::plugin::dramsey3 {

// No usable progress ratio: none reported yet, or one that is not a number.
class progress_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A plain record. Once shared, only publishing_point_id changes (the
// publishing point resolver fills it in).
class published_derivative {
public:
    published_derivative(std::string const& content_url, std::string const& publishing_point_uri,
                         std::string const& publishing_point_id, std::string const& image_uuid,
                         std::string const& state, std::string const& state_description, std::string const& error,
                         std::string const& warning, float total, float progress);

    // progress / total, unclamped (1.0 is complete). progress_error "No
    // progress information yet." for a negative progress, "Invalid progress
    // or total value" when the quotient is infinite or not a number.
    float progress_ratio() const;

    std::string content_url;
    std::string publishing_point_uri;
    std::string publishing_point_id;
    std::string image_uuid;
    std::string state;
    std::string state_description;
    std::string error;
    std::string warning;
    float total = 100.0f;
    // Negative: no progress known yet.
    float progress = -1.0f;
};

using published_derivative_ptr = std::shared_ptr<published_derivative>;

} // namespace tollary::plugin::dramsey3
