#include "shapewright/take_memory.hpp"

namespace tollary::plugin::shapewright {

void take_memory::forget() {
    std::lock_guard const lock(mutex_);
    playlist_id_.clear();
    story_id_.clear();
    event_id_.clear();
}

bool take_memory::is_last(std::string const& playlist_id, std::string const& story_id,
                          std::string const& event_id) const {
    std::lock_guard const lock(mutex_);
    return playlist_id == playlist_id_ && story_id == story_id_ && event_id == event_id_;
}

void take_memory::remember(std::string playlist_id, std::string story_id, std::string event_id) {
    std::lock_guard const lock(mutex_);
    playlist_id_ = std::move(playlist_id);
    story_id_ = std::move(story_id);
    event_id_ = std::move(event_id);
}

take_memory& shared_take_memory() {
    static take_memory memory;
    return memory;
}

} // namespace tollary::plugin::shapewright
