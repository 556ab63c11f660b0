/*
 * Turns changes in a shared state tree into publish calls that name a profile, or a profile and
 * one of its channels. Callbacks sit on the state, on each profile and on each layer, and a
 * handler that still finds its object registers a new callback after every change, so one
 * registration stands for one notification. The state and profile callbacks carry the names known
 * when they were registered, and comparing these with the present names shows what was added or
 * removed. Watches on the displayed elements are kept apart in element_watches_ and rebuilt as a
 * whole.
 */
#include "lanewatch/state_watcher.hpp"

#include "lanewatch_core/channels.hpp"

namespace tollary::plugin::lanewatch {

namespace {

state_watcher::name_set profile_names(state const& s) {
    state_watcher::name_set out;
    for (auto const& [name, p] : s.profiles) out.insert(name);
    return out;
}

state_watcher::name_set channel_names(profile_state const& p) {
    state_watcher::name_set out;
    for (auto const& [name, c] : p.channels) out.insert(name);
    return out;
}

} // namespace

state_watcher::state_watcher(std::shared_ptr<state> const& s, publish_function publish)
    : alive_(std::make_shared<bool>(true)), state_(s), publish_(std::move(publish)) {
    watch_state(*s);
    for (auto& [name, p] : s->profiles) {
        watch_profile(name, p);
        watch_channels(name, p, {});
    }
}

// Callbacks stored in the state can outlive the watcher. They share the alive_ flag by value, so
// once it is false they return without touching self.
state_watcher::~state_watcher() {
    element_watches_.clear();
    publish_ = nullptr;
    state_.reset();
    *alive_ = false;
}

void state_watcher::watch_state(state& s) {
    add_change_callback(s.callbacks, [alive = alive_, self = this, seen = profile_names(s)] {
        if (*alive) self->on_state_changed(seen);
    });
}

void state_watcher::watch_profile(std::string const& profile, profile_state& p) {
    add_change_callback(p.callbacks, [alive = alive_, self = this, profile, seen = channel_names(p)] {
        if (*alive) self->on_profile_changed(profile, seen);
    });
}

void state_watcher::watch_layer(std::string const& profile, std::string const& channel, int layer, layer_state& l) {
    add_change_callback(l.callbacks, [alive = alive_, self = this, profile, channel, layer] {
        if (*alive) self->on_layer_changed(profile, channel, layer);
    });
}

// Channels in old_channels are skipped because their layers already carry callbacks; adding more
// would publish each change twice. An empty set means that the whole profile is new.
void state_watcher::watch_channels(std::string const& profile, profile_state& p, name_set const& old_channels) {
    for (auto& [name, c] : p.channels) {
        if (old_channels.count(name)) continue;
        for (int k = 0; k < 4; ++k) watch_layer(profile, name, k, channel_layer(c, k));
    }
}

// A profile in both name sets is not published here, since its own callback reports its changes.
// The closing watch_state takes a fresh snapshot of names for the next comparison.
void state_watcher::on_state_changed(name_set const& old_profiles) {
    auto s = state_.lock();
    if (!s) return;
    rewatch_elements();
    for (auto& [name, p] : s->profiles) {
        if (old_profiles.count(name)) continue;
        publish_(destination_components{name, std::nullopt});
        watch_profile(name, p);
        watch_channels(name, p, {});
    }
    auto const current = profile_names(*s);
    for (auto const& name : old_profiles)
        if (!current.count(name)) publish_(destination_components{name, std::nullopt});
    watch_state(*s);
}

void state_watcher::on_profile_changed(std::string const& profile, name_set const& old_channels) {
    publish_(destination_components{profile, std::nullopt});
    rewatch_elements();
    auto s = state_.lock();
    if (!s) return;
    auto p = s->profiles.find(profile);
    // A profile that has been removed is still published above, but gets no new watches.
    if (p == s->profiles.end()) return;
    watch_channels(profile, p->second, old_channels);
    watch_profile(profile, p->second);
}

void state_watcher::on_layer_changed(std::string const& profile, std::string const& channel, int layer) {
    publish_(destination_components{profile, std::nullopt});
    publish_(destination_components{profile, channel});
    rewatch_elements();
    auto s = state_.lock();
    if (!s) return;
    auto p = s->profiles.find(profile);
    if (p == s->profiles.end()) return;
    auto c = p->second.channels.find(channel);
    if (c == p->second.channels.end()) return;
    // Only the layer that fired is watched again; the other three still have their callbacks.
    if (layer >= 0 && layer <= 3) watch_layer(profile, channel, layer, channel_layer(c->second, layer));
}

void state_watcher::on_element_changed(std::string const& profile, std::string const& channel) {
    publish_(destination_components{profile, std::nullopt});
    publish_(destination_components{profile, channel});
}

void state_watcher::rewatch_elements() {
    auto s = state_.lock();
    if (!s) return;
    element_watches_.clear();
    // One watch per element of a channel, however many layers show it.
    std::set<std::string> watched;
    for (auto& [profile_name, p] : s->profiles) {
        for (auto& [channel_name, c] : p.channels) {
            // Emptied for each channel, so an element shown on two channels gets a watch for both,
            // while one on layers 0 and 3 of a single channel gets one.
            watched.clear();
            std::string const& profile = profile_name;
            std::string const& channel = channel_name;
            auto watch = [&](element_path const& path) {
                if (watched.insert(path.get_path()).second) watch_element(profile, channel, path);
            };
            for (int k = 0; k < 4; ++k) {
                layer_content const& content = channel_layer(c, k).kind;
                if (auto const* v = std::get_if<video_state>(&content)) watch(v->element);
                else if (auto const* g = std::get_if<graphic_state>(&content)) watch(g->element);
                else if (auto const* tl = std::get_if<tl_state>(&content))
                    for (auto const& [name, entry] : tl->layers) watch(entry.graphic.element);
            }
        }
    }
}

void state_watcher::watch_element(std::string const& profile, std::string const& channel, element_path const& path) {
    if (path.is_changed()) return;
    // This callback holds self without the alive_ flag, so its handle stays in element_watches_,
    // which the destructor clears first.
    element_watches_.push_back(path.when_changed([self = this, profile, channel] {
        self->on_element_changed(profile, channel);
    }));
}

} // namespace tollary::plugin::lanewatch
