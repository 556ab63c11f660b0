/*
 * Builds the timecode exceptions: failed_conversion has one fixed message, the two bad-input types
 * carry the text they are given.
 */
#include "timecode/errors.hpp"

namespace tollary::timecode {

failed_conversion::failed_conversion() : std::runtime_error("Timecode conversion failed.") {}

make_location_bad_input::make_location_bad_input(std::string const& what) : std::runtime_error(what) {}

make_duration_bad_input::make_duration_bad_input(std::string const& what) : std::runtime_error(what) {}

} // namespace tollary::timecode
