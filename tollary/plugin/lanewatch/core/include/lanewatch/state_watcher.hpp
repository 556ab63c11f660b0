#pragma once
// Follows the published channel state down its levels (profiles, channels,
// layers) and the elements the layers show, and tells the monitor which
// destinations to publish again. The state's callbacks are one-shot: each
// callback that ran registers its successor. At most one pending callback
// per level and one element watch per element path.
//
// Channels present when a profile is first seen get layer callbacks too,
// so a monitor made after them still publishes their layer changes.

#include "lanewatch_shared/state.hpp"

#include "routebells/notifier.hpp"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tollary::plugin::lanewatch {

class state_watcher {
public:
    using publish_function = std::function<void(destination_components const&)>;
    using name_set = std::set<std::string>;

    state_watcher(std::shared_ptr<state> const& s, publish_function publish);
    ~state_watcher();
    state_watcher(state_watcher const&) = delete;
    state_watcher& operator=(state_watcher const&) = delete;

    void on_state_changed(name_set const& old_profiles);
    void on_profile_changed(std::string const& profile, name_set const& old_channels);
    void on_layer_changed(std::string const& profile, std::string const& channel, int layer);
    void on_element_changed(std::string const& profile, std::string const& channel);
    void rewatch_elements();
    void watch_element(std::string const& profile, std::string const& channel, element_path const& path);

private:
    void watch_state(state& s);
    void watch_profile(std::string const& profile, profile_state& p);
    void watch_layer(std::string const& profile, std::string const& channel, int layer, layer_state& l);
    void watch_channels(std::string const& profile, profile_state& p, name_set const& old_channels);

    std::shared_ptr<bool> alive_;
    std::weak_ptr<state> state_;
    publish_function publish_;
    std::vector<trevo::routebells::notifier> element_watches_;
};

} // namespace tollary::plugin::lanewatch
