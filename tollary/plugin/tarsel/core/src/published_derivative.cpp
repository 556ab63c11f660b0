#include "tarsel_core/published_derivative.hpp"

#include <cmath>

namespace tollary::plugin::dramsey3 {

published_derivative::published_derivative(std::string const& content_url_, std::string const& publishing_point_uri_,
                                           std::string const& publishing_point_id_, std::string const& image_uuid_,
                                           std::string const& state_, std::string const& state_description_,
                                           std::string const& error_, std::string const& warning_, float total_,
                                           float progress_)
    : content_url(content_url_), publishing_point_uri(publishing_point_uri_),
      publishing_point_id(publishing_point_id_), image_uuid(image_uuid_), state(state_),
      state_description(state_description_), error(error_), warning(warning_), total(total_), progress(progress_) {}

float published_derivative::progress_ratio() const {
    // An ordered comparison: a NaN progress is "invalid", not "none yet".
    if (progress < 0.0f) throw progress_error("No progress information yet.");
    float const ratio = progress / total;
    if (!std::isfinite(ratio)) throw progress_error("Invalid progress or total value");
    return ratio;
}

} // namespace tollary::plugin::dramsey3
