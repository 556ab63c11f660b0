#pragma once

// The last take: which event (playlist, story, event id) was taken last,
// so that a repeated take of a custom-template element becomes a
// continue. One memory for the whole process, shared by every device and
// every handler of the plug-in (a read or out of any device forgets it);
// it is not stored.

#include <mutex>
#include <string>

namespace tollary::plugin::shapewright {

class take_memory {
public:
    void forget();
    // The triple was the last one taken.
    bool is_last(std::string const& playlist_id, std::string const& story_id, std::string const& event_id) const;
    void remember(std::string playlist_id, std::string story_id, std::string event_id);

private:
    mutable std::mutex mutex_;
    std::string playlist_id_;
    std::string story_id_;
    std::string event_id_;
};

// The process's one take memory.
take_memory& shared_take_memory();

} // namespace tollary::plugin::shapewright
