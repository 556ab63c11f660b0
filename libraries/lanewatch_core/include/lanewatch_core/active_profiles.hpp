#pragma once
// Which profiles and channels are published: a profile is active while a
// playlist is active for it; its channels are the children of its
// "execution_groups" elements. Engine thread only, no locks.

#include "lanewatch_shared/state.hpp"

#include "kerrow/log/logger.hpp"
#include "rundown_ear/listeners.hpp"
#include "trevo/document.hpp"
#include "trevo/node_data.hpp"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace tollary::plugin::lanewatch {

class active_profiles : public rundown_ear::rundown_ear {
public:
    // `s` is owned by the caller and outlives the tracker.
    active_profiles(std::shared_ptr<kerrow::logger_base> logger, state* s, trevo::document document);
    ~active_profiles() override;

    void playlist_activated(schedule::item i, ::tollary::plugin::rundown_ear::playlist_event_publisher& publisher,
                            std::string const& playlist, std::string const& profile) override;
    void playlist_deactivated(schedule::item i, std::string const& playlist, std::string const& profile) override;

    // Re-reads the profile's channels when its entry changed since the last
    // read (profile: the entry's tree path).
    void update_profile(std::string const& profile);

private:
    std::shared_ptr<kerrow::logger_base> logger_;
    state* state_;
    std::set<std::pair<std::string, std::string>> active_playlists_;
    trevo::document document_;
    std::map<std::string, trevo::const_node_data_ptr> profile_snapshots_;
};

} // namespace tollary::plugin::lanewatch
