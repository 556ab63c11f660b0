/*
 * Looks up, creates and erases entries of the published state, and runs the owner's callbacks only
 * when its set of children really changed. They run after the map was altered, so a callback that
 * reads the state finds the new entry present or the erased one gone.
 */
#include "lanewatch_core/channels.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <algorithm>

namespace tollary::plugin::lanewatch {

namespace {

// Version 4 from the system's cryptographic source; boost::uuids::entropy_error
// (a std::runtime_error) when it cannot be read.
std::array<std::uint8_t, 16> random_channel_id() {
    boost::uuids::random_generator generate;
    boost::uuids::uuid const u = generate();
    std::array<std::uint8_t, 16> id{};
    std::copy(u.begin(), u.end(), id.begin());
    return id;
}

} // namespace

std::pair<profile_state&, bool> add_profile(state& s, std::string const& profile) {
    auto found = s.profiles.find(profile);
    if (found != s.profiles.end()) return {found->second, false};
    profile_state& created = s.profiles.emplace(profile, profile_state{}).first->second;
    // These are the callbacks of the state, not of the new profile, whose own list starts out
    // empty of waiters.
    run_and_clear_callbacks(s.callbacks);
    return {created, true};
}

std::pair<lanewatch&, bool> add_channel(profile_state& p, std::string const& channel) {
    auto found = p.channels.find(channel);
    if (found != p.channels.end()) return {found->second, false};
    lanewatch fresh;
    // The id is drawn before the map is touched, so a throw here leaves the profile's channels as
    // they were and no callback runs.
    fresh.id = random_channel_id();
    lanewatch& created = p.channels.emplace(channel, std::move(fresh)).first->second;
    run_and_clear_callbacks(p.callbacks);
    return {created, true};
}

std::size_t remove_profile(state& s, std::string const& profile) {
    std::size_t const erased = s.profiles.erase(profile);
    if (erased) run_and_clear_callbacks(s.callbacks);
    return erased;
}

std::size_t remove_channel(profile_state& p, std::string const& channel) {
    std::size_t const erased = p.channels.erase(channel);
    // Erasing an absent name yields 0 and wakes nobody, so a repeated removal is harmless.
    if (erased) run_and_clear_callbacks(p.callbacks);
    return erased;
}

layer_state& channel_layer(lanewatch& channel, int layer) {
    switch (layer) {
    case 0: return channel.front;
    case 1: return channel.middle;
    case 2: return channel.back;
    // Takes mvcp_layer (3) and also any number out of range, such as -1; no value is refused.
    default: return channel.device;
    }
}

} // namespace tollary::plugin::lanewatch
