#include "rundown_ear/listeners.hpp"

namespace tollary::plugin::rundown_ear {

playlist_event_listener::~playlist_event_listener() = default;
playlist_event_publisher::~playlist_event_publisher() = default;
rundown_ear::~rundown_ear() = default;

} // namespace tollary::plugin::rundown_ear
