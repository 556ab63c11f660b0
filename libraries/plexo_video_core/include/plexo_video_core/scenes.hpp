#pragma once

// The scenes a clip player builds on its render engine at set-up: the
// transition scene (two clip-ins, a cross-fade director and a compiled
// script that starts it) and the single-clip scene with its ownership
// marker. Both run inside a coroutine of the player and send through its
// command sender; failures are plexo_exception.

#include <cstdint>
#include <string>

#include "coro/yield.hpp"
#include "plexo_engine/command_sender.hpp"
#include "plexo_video_core/settings.hpp"

namespace tollary::plugin::plexo_video_util {

// The scene's script for clip channels A and B (56 lines, each ended by a
// line feed).
std::string make_transition_script(std::int32_t a, std::int32_t b);
std::string make_transition_script(plexo_video_settings_impl const& settings);

// Builds the transition scene over `clip_channel` and
// `alternate_clip_channel` and returns its path ("SCENE*#N"). Its parts are
// built by sub-coroutines on the executor of `yield`, each with its own copy
// of `sender`.
std::string build_transition_scene(coro::yield_context yield, plexo_video_settings_impl const& settings,
                                   plexo_util::command_sender& sender);

// The sub-coroutines' bodies.
void add_clip_animation(coro::yield_context yield, plexo_util::command_sender sender, std::string const& scene_id,
                        std::int32_t channel, std::string const& property, std::string const& director,
                        std::string const& start_value, std::string const& end_value, std::string const& end_time);
void add_clip_keyframe(coro::yield_context yield, plexo_util::command_sender sender, std::string const& scene_id,
                       std::int32_t channel, std::string const& animation, std::string const& time,
                       std::string const& value);
void add_action_keyframe(coro::yield_context yield, plexo_util::command_sender sender, std::string const& scene_id,
                         std::string const& time, std::string const& director, std::string const& target,
                         std::string const& direction);

// Builds the single-clip scene over `clip_channel`, marks it with the
// sender's connection's local address and port and returns the engine's
// answer to "SCENE NEW" as its path. The answers of the set-up commands
// stay pending in `sender`, unchecked.
std::string build_clip_scene(coro::yield_context yield, plexo_video_settings_impl const& settings,
                             plexo_util::command_sender& sender);

} // namespace tollary::plugin::plexo_video_util
