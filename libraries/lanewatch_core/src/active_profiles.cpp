/*
 * Keeps the published profiles in step with playlist activity. The first active playlist of a
 * profile adds it and reads its channels from the document, and the end of the last one removes
 * it. In between, update_profile compares tree snapshots and applies only the difference in
 * channel names, so channels that remain keep their state.
 */
#include "lanewatch_core/active_profiles.hpp"

#include "lanewatch_core/channels.hpp"

#include "trevo/treeutil/paths.hpp"

#include <iterator>

namespace tollary::plugin::lanewatch {

active_profiles::active_profiles(std::shared_ptr<kerrow::logger_base> logger, state* s, trevo::document document)
    : logger_(std::move(logger)), state_(s), document_(std::move(document)) {}

active_profiles::~active_profiles() = default;

void active_profiles::playlist_activated(schedule::item, ::tollary::plugin::rundown_ear::playlist_event_publisher&,
                                         std::string const& playlist, std::string const& profile) {
    // Pairs sort by profile first, so those of one profile are adjacent and a look at both
    // neighbours tells whether another playlist already holds it. With (P, a) and (P, c) present,
    // adding (P, b) finds P on either side and stops.
    auto [at, inserted] = active_playlists_.emplace(profile, playlist);
    if (!inserted) return;
    auto const next = std::next(at);
    if (next != active_playlists_.end() && next->first == profile) return;
    if (at != active_playlists_.begin() && std::prev(at)->first == profile) return;
    // Must come first: update_profile gives up on a profile that is not in the state.
    add_profile(*state_, profile);
    update_profile(profile);
}

void active_profiles::playlist_deactivated(schedule::item, std::string const& playlist, std::string const& profile) {
    auto at = active_playlists_.find({profile, playlist});
    if (at == active_playlists_.end()) return;
    auto const next = std::next(at);
    // Worked out before the erase, which invalidates `at`.
    bool const last = !(next != active_playlists_.end() && next->first == profile) &&
                      !(at != active_playlists_.begin() && std::prev(at)->first == profile);
    active_playlists_.erase(at);
    if (!last) return;
    remove_profile(*state_, profile);
    // A kept snapshot could match on the next activation, and the newly added profile would then
    // stay without channels.
    profile_snapshots_.erase(profile);
}

void active_profiles::update_profile(std::string const& profile) {
    auto found = state_->profiles.find(profile);
    if (found == state_->profiles.end()) {
        if (logger_ && logger_->should_log(20)) logger_->stream(20) << "Profile " << profile << " is not active.\n";
        return;
    }
    trevo::node entry = trevo::treeutil::get_entry(document_.as_node(), profile);
    if (!entry) {
        if (logger_ && logger_->should_log(20)) logger_->stream(20) << "Profile " << profile << " does not exist.\n";
        return;
    }
    trevo::const_node_data_ptr snapshot = entry->create_snapshot();
    auto [stored, fresh] = profile_snapshots_.emplace(profile, snapshot);
    if (!fresh) {
        if (stored->second == snapshot) return;
        stored->second = snapshot;
    }
    profile_state& p = found->second;
    // Starts as every published name; those met in the tree are struck out and the rest removed.
    // With A and B published and B and C in the tree, C is added and A removed.
    std::set<std::string> gone;
    for (auto const& [name, channel] : p.channels) gone.insert(name);
    for (auto const& groups : snapshot->get_children()) {
        if (!groups || groups->get_entry_name() != "execution_groups") continue;
        for (auto const& channel : groups->get_children()) {
            if (!channel || !channel->can_have_children()) continue; // text between the channels
            add_channel(p, channel->get_entry_name());
            gone.erase(channel->get_entry_name());
        }
    }
    for (auto const& name : gone) remove_channel(p, name);
}

} // namespace tollary::plugin::lanewatch
